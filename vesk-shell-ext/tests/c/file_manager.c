/* The file-manager entry points as a C plug-in sees them: built as C against
 * the public header, linked with the built library. */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "agent_support.h"
#include "vesk-shell-ext/vesk_shell.h"

static int failures = 0;

#define CHECK(cond)                                                 \
  do {                                                              \
    if (!(cond)) {                                                  \
      fprintf(stderr, "%s:%d: FAIL: %s\n", __FILE__, __LINE__, #cond); \
      ++failures;                                                   \
    }                                                               \
  } while (0)

/* Compares a returned string (or NULL) with what is expected, then frees it. */
static void check_string(const char* what, char* got, const char* want) {
  if ((got == NULL) != (want == NULL) || (got != NULL && strcmp(got, want) != 0)) {
    fprintf(stderr, "FAIL: %s: got %s%s%s, want %s\n", what, got ? "\"" : "", got ? got : "NULL", got ? "\"" : "",
            want ? want : "NULL");
    ++failures;
  }
  vesk_nautilus_free_string(got);
}

static char* join(const char* root, const char* name) {
  size_t n = strlen(root) + strlen(name) + 2;
  char* p = malloc(n);
  snprintf(p, n, "%s/%s", root, name);
  return p;
}

static void marks(const char* root) {
  char* cloud = join(root, "cloud.bin");
  char* plain = join(root, "plain.bin");
  char* big = join(root, "big.bin");
  c_test_set_state(cloud, 2);
  c_test_set_state(plain, 0);
  c_test_set_state(big, 10);

  check_string("emblem, state 2", vesk_nautilus_emblem_for_path(cloud), "emblem-vesk-cloud");
  check_string("badge, state 2", vesk_finder_badge_id_for_path(cloud), "vesk.cloud");
  check_string("emblem, state 0", vesk_nautilus_emblem_for_path(plain), NULL);
  check_string("badge, state 0", vesk_finder_badge_id_for_path(plain), NULL);
  check_string("emblem, state 10", vesk_nautilus_emblem_for_path(big), NULL);
  check_string("emblem, NULL", vesk_nautilus_emblem_for_path(NULL), NULL);
  check_string("emblem, empty", vesk_nautilus_emblem_for_path(""), NULL);
  check_string("emblem, invalid UTF-8", vesk_nautilus_emblem_for_path("\xC3\x28"), NULL);

  size_t before = c_test_request_count();
  check_string("emblem, outside", vesk_nautilus_emblem_for_path("/elsewhere/cloud.bin"), NULL);
  check_string("badge, outside", vesk_finder_badge_id_for_path("/elsewhere/cloud.bin"), NULL);
  CHECK(c_test_request_count() == before);
  free(cloud);
  free(plain);
  free(big);
}

static void labels(void) {
  static const struct {
    uint32_t state;
    const char* locale;
    const char* want;
  } cases[] = {
      {4, "pt_BR", "Bloqueado por Mim"}, {4, "ES", "Bloqueado por M\xC3\xAD"}, {4, "es-419", "Bloqueado por M\xC3\xAD"},
      {4, "de_DE", "Locked by Me"},      {4, "por", "Locked by Me"},          {4, "", "Locked by Me"},
      {4, NULL, "Locked by Me"},         {4, "\xC3\x28", "Locked by Me"},     {6, "pt", "Requer Lock (Somente Leitura)"},
      {2, "en_US", "Online-Only Placeholder"}, {9, "es", "Ignorado"},
      {0, "pt_BR", NULL},                {0, NULL, NULL},                     {10, "es", NULL},
      {10, NULL, NULL},                  {UINT32_MAX, "en", NULL},
  };
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
    char what[64];
    snprintf(what, sizeof what, "label %u %s", (unsigned)cases[i].state, cases[i].locale ? cases[i].locale : "NULL");
    check_string(what, vesk_finder_badge_label(cases[i].state, cases[i].locale), cases[i].want);
  }
}

typedef bool (*execute_fn)(const char*, const char* const*, size_t, char*, size_t);

/* Runs one action with a full-size error buffer and checks result and text. */
static void check_action(execute_fn execute, const char* action, const char* const* paths, size_t count, bool want_ok,
                         const char* want_message) {
  char buf[256];
  memset(buf, 'x', sizeof buf);
  bool ok = execute(action, paths, count, buf, sizeof buf);
  if (ok != want_ok || strcmp(buf, want_message) != 0) {
    fprintf(stderr, "FAIL: action %s, %zu paths: got %d \"%s\", want %d \"%s\"\n", action ? action : "NULL", count,
            ok, buf, want_ok, want_message);
    ++failures;
  }
}

static void actions(const char* root) {
  const char* three[3] = {root, root, NULL};
  check_action(vesk_nautilus_execute_action, "pin", three, 3, false, "Invalid or non-UTF-8 path at index 2");
  check_action(vesk_finder_execute_action, "prune", three, 3, false, "Invalid or non-UTF-8 path at index 2");
  check_action(vesk_nautilus_execute_action, "pin", NULL, 1, false, "paths pointer is null");
  check_action(vesk_nautilus_execute_action, NULL, NULL, 0, false, "Invalid action_id pointer or UTF-8");
  check_action(vesk_nautilus_execute_action, "\xC3\x28", NULL, 0, false, "Invalid action_id pointer or UTF-8");
  check_action(vesk_nautilus_execute_action, "Pin", NULL, 0, false, "Unsupported VFS action: Pin");
  check_action(vesk_finder_execute_action, " pin", NULL, 0, false, "Unsupported Finder VFS action:  pin");
  check_action(vesk_finder_execute_action, "prune", NULL, 0, false, "Unsupported Finder VFS action: prune");

  /* 10,000 paths are the most; one more is refused before any request. */
  const char** many = malloc(10001 * sizeof *many);
  for (size_t i = 0; i < 10001; ++i) many[i] = root;
  size_t before = c_test_request_count();
  check_action(vesk_nautilus_execute_action, "hydrate", many, 10001, false, "path_count 10001 exceeds maximum 10000");
  CHECK(c_test_request_count() == before);
  c_test_answer_vfs_control();
  check_action(vesk_nautilus_execute_action, "hydrate", many, 10000, true, "");
  CHECK(c_test_last_vfs_op() == 3);
  CHECK(c_test_last_vfs_path_count() == 10000);
  free(many);

  /* No paths at all, with a NULL array, is sent as an empty list. */
  c_test_answer_vfs_control();
  check_action(vesk_finder_execute_action, "dehydrate", NULL, 0, true, "");
  CHECK(c_test_last_vfs_op() == 4);
  CHECK(c_test_last_vfs_path_count() == 0);

  /* An answer of another kind is the agent request's own failure. */
  check_action(vesk_nautilus_execute_action, "unpin", three, 2, false, "Unexpected IPC payload for VfsControl");
  CHECK(c_test_last_vfs_op() == 2);

  /* Short buffers: NUL only, and a cut before a two-byte character. */
  char one[1] = {'x'};
  CHECK(!vesk_nautilus_execute_action("Pin", NULL, 0, one, 1));
  CHECK(one[0] == '\0');
  char cut[32];
  const char* accented = "caf\xC3\xA9";
  size_t whole = strlen("Unsupported VFS action: caf\xC3\xA9");
  CHECK(!vesk_nautilus_execute_action(accented, NULL, 0, cut, whole)); /* room for all but one byte */
  CHECK(strcmp(cut, "Unsupported VFS action: caf") == 0);
  /* No buffer at all: only the result reports. */
  CHECK(!vesk_nautilus_execute_action("Pin", NULL, 0, NULL, 0));

  /* The result is a one-byte C bool. */
  CHECK(sizeof(bool) == 1);
}

int main(void) {
  const char* root = c_test_start();
  if (root == NULL) {
    fprintf(stderr, "FAIL: the agent did not start\n");
    return 1;
  }
  marks(root);
  labels();
  actions(root);
  vesk_finder_free_string(NULL);
  vesk_nautilus_free_string(NULL);
  c_test_stop();
  if (failures == 0) printf("file-manager entry points: all checks passed\n");
  return failures == 0 ? 0 : 1;
}
