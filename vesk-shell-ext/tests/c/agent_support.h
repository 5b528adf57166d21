/* A scripted agent and a mounted workspace for the C test of the library's
 * file-manager entry points (the agent itself is C++). */
#ifndef VESK_SHELL_EXT_TESTS_C_AGENT_SUPPORT_H
#define VESK_SHELL_EXT_TESTS_C_AGENT_SUPPORT_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Starts the agent and mounts one workspace; returns its root (a native
 * path), or NULL on failure. */
const char* c_test_start(void);
void c_test_stop(void);
void c_test_set_state(const char* path, int state);
/* The next request is answered as a successful file-system control. */
void c_test_answer_vfs_control(void);
size_t c_test_request_count(void);
/* The last request's file-system control operation and path count (-1 and 0
 * when it was no such request). */
int c_test_last_vfs_op(void);
size_t c_test_last_vfs_path_count(void);

#ifdef __cplusplus
}
#endif

#endif
