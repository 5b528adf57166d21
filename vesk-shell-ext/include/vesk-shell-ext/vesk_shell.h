/* The plain-C entry points of the vesk-shell library for plug-ins of other
 * file managers. Every string argument is NUL-terminated UTF-8; every string
 * returned is newly allocated and given back exactly once through the
 * family's free function (both free functions are one and the same). Paths
 * are native paths. Every function may be called from any thread. */
#ifndef VESK_SHELL_EXT_VESK_SHELL_H
#define VESK_SHELL_EXT_VESK_SHELL_H

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The emblem name of the path's state, or NULL (no mark, outside every
 * mounted workspace, agent unreachable, bad argument). */
char* vesk_nautilus_emblem_for_path(const char* path);

/* Runs "pin", "unpin", "hydrate" or "dehydrate" on at most 10,000 paths.
 * True when the agent carried it out; otherwise false, with the reason in
 * error_buf (may be NULL; always NUL-terminated UTF-8 when given). */
bool vesk_nautilus_execute_action(const char* action_id, const char* const* paths, size_t path_count,
                                  char* error_buf, size_t error_buf_len);

void vesk_nautilus_free_string(char* string_ptr);

/* The badge id of the path's state, or NULL, as for the emblem. */
char* vesk_finder_badge_id_for_path(const char* path);

/* The label of state 1 to 9 in the locale's language (Spanish, Portuguese,
 * else English; locale may be NULL), or NULL for any other state. */
char* vesk_finder_badge_label(uint32_t state, const char* locale);

bool vesk_finder_execute_action(const char* action_id, const char* const* paths, size_t path_count,
                                char* error_buf, size_t error_buf_len);

void vesk_finder_free_string(char* string_ptr);

#ifdef __cplusplus
}
#endif

#endif
