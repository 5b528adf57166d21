// Leak-checker defaults linked into every sanitized test program. Only leaks
// inside system libraries that keep process-lifetime state of their own are
// listed; a leak in our code is never suppressed here.

extern "C" const char* __lsan_default_suppressions() {
  // fontconfig's configuration parser keeps allocations until FcFini, which
  // must not run while other threads may still use the library.
  return "leak:libfontconfig.so\n";
}
