# The explorer stand-in's runs against the built library. Each run gets a
# fresh home folder (user data, workspace registry, registry hives) of its own.

set(standin_home "${CMAKE_CURRENT_BINARY_DIR}/explorer-standin-home")
set(client_goldens "${CMAKE_SOURCE_DIR}/vesk-client/tests/data")
set(offline "Vesk Agent Offline — Open Vesk Client\\.\\.\\.")
set(checkout "Vesk Checkout Here\\.\\.\\.")

# name, expected output (a regular expression, "" for the exit status alone),
# then the host's arguments.
function(standin_test name pass)
  add_test(NAME explorer-standin.${name}
    COMMAND explorer-standin --library "$<TARGET_FILE:vesk-shell>" --home "${standin_home}/${name}" ${ARGN})
  # A failed check, a library that will not unload, a failed dlclose or a
  # sanitizer's report fails a run whatever else it printed.
  set_tests_properties(explorer-standin.${name} PROPERTIES TIMEOUT 120
    FAIL_REGULAR_EXPRESSION "FAIL:|DllCanUnloadNow: 0x|unloaded: no|missing export|Sanitizer|runtime error")
  if(NOT pass STREQUAL "")
    set_tests_properties(explorer-standin.${name} PROPERTIES PASS_REGULAR_EXPRESSION "${pass}")
  endif()
endfunction()

standin_test(load "loaded: 13 exports\nDllCanUnloadNow: S_OK\nunloaded: yes" load)
standin_test(create "" create)
standin_test(unload "" unload)

standin_test(register "" register --repeat 2 --expect "${client_goldens}/shell_registration_full.txt")
# Over a full registration: the optional overlays' keys are removed.
standin_test(install-essential "" install --cmdline /ESSENTIAL --before register
  --expect "${client_goldens}/shell_registration_essential.txt")
standin_test(install-null "" install --before install --before uninstall
  --expect "${client_goldens}/shell_registration_full.txt")
standin_test(unregister-empty "DllUnregisterServer: 0x00000000\nHKCU\n" unregister --dump)
standin_test(uninstall-empty "DllInstall\\(FALSE, null\\): 0x00000000\nHKCU\n" uninstall --dump)

standin_test(overlays-system-icons
  "identifier 4 LockedByOther priority 4: S_OK icon \"C:\\\\Windows\\\\System32\\\\imageres\\.dll\" index -14 flags 3"
  overlays)
standin_test(overlays-user-icons
  "identifier 2 Modified priority 2: S_OK icon \"${standin_home}/overlays-user-icons/appdata/Vesk/icons/overlay-03-modified\.ico\" index 0 flags 1
identifier 3 LockedByMe priority 3: S_OK icon \"C:[^\n]*imageres\.dll\" index -13 flags 3"
  overlays --icon overlay-03-modified.ico)
standin_test(overlays-paths
  "C:\\\\Work\\\\m\\.txt -> Modified\nC:/Work/s\\.txt -> Synced\nC:file\\.txt -> none\nC: -> none\n\\\\\\\\\\.\\\\C:\\\\Work\\\\m\\.txt -> none\n\\\\\\\\\\?\\\\C:\\\\Work\\\\m\\.txt -> Modified\nD:\\\\Other\\\\m\\.txt -> none\n"
  overlays --fake-agent --workspace "C:\\Work" --state "C:\\Work\\m.txt=3" --state "C:/Work/s.txt=1"
  --state "D:\\Other\\m.txt=3"
  "C:\\Work\\m.txt" "C:/Work/s.txt" "C:file.txt" "C:" "\\\\.\\C:\\Work\\m.txt" "\\\\?\\C:\\Work\\m.txt"
  "D:\\Other\\m.txt")
standin_test(overlays-agent-stopped "C:\\\\Work\\\\m\\.txt -> none\n"
  overlays --workspace "C:\\Work" "C:\\Work\\m.txt")
standin_test(overlays-threads "" overlays --fake-agent --workspace "C:\\Work" --generate 1000 --threads 16)

standin_test(menu-offline-folder
  "QueryContextMenu: 2\npopup \"Vesk\"\n  100 \"${offline}\"\n  101 \"${checkout}\"\noffset 0: VALIDATEW S_OK verb \"vesk_agent_offline\" help \"Vesk: ${offline}\" ansi help same\noffset 1: VALIDATEW S_OK verb \"vesk_checkout\"[^\n]*\noffset 2: VALIDATEW S_FALSE"
  menu --select "${standin_home}/menu-offline-folder/appdata")
standin_test(menu-offline-two-folders
  "QueryContextMenu: 1\npopup \"Vesk\"\n  100 \"${offline}\"\noffset 0"
  menu --select "${standin_home}/menu-offline-two-folders/appdata"
  --select "${standin_home}/menu-offline-two-folders/config")
standin_test(menu-agent
  "QueryContextMenu: 2\npopup \"Vesk\"\n  100 \"Vesk commit\"\n  separator\n  101 \"Vesk log\"\noffset 0: VALIDATEW S_OK verb \"vesk_commit\""
  menu --fake-agent --inside --agent-action commit --agent-action update:off --agent-action log
  --agent-action graph --select "C:\\Work\\a.png" --first 100 --last 101)
standin_test(menu-background
  "QueryContextMenu: 2\npopup \"Vesk\"\n  100 \"${offline}\"\n  101 \"${checkout}\""
  menu --background "${standin_home}/menu-background/config")

# InvokeCommand end to end: a copy of the library beside a logging client.
add_test(NAME explorer-standin.invoke-targets
  COMMAND "${CMAKE_CURRENT_SOURCE_DIR}/tools/explorer-standin/invoke-test.sh" "$<TARGET_FILE:explorer-standin>"
          "$<TARGET_FILE:vesk-shell>")
set_tests_properties(explorer-standin.invoke-targets PROPERTIES TIMEOUT 120
  FAIL_REGULAR_EXPRESSION "FAIL:|DllCanUnloadNow: 0x|unloaded: no|missing export|Sanitizer|runtime error")
