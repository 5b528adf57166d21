#pragma once
// Kernel event objects under their Windows names, for the stand-ins that hand
// waitable handles to callers (a swap chain's frame-latency object). An event
// is an eventfd: auto-reset events are consumed by the wait that sees them,
// manual-reset events stay signalled until ResetEvent.
//
//   HANDLE e = CreateEventW(nullptr, FALSE, FALSE, nullptr);
//   SetEvent(e);
//   WaitForSingleObjectEx(e, 100, FALSE);   // WAIT_OBJECT_0
//   CloseHandle(e);
//
// Handles are checked: waiting on or closing a handle that is not open fails
// (WAIT_FAILED, FALSE) instead of touching freed memory.

#include <cstddef>
#include <cstdint>

namespace oslayer::kernel {

using HANDLE = void*;
using DWORD = std::uint32_t;
using BOOL = std::int32_t;

inline constexpr BOOL TRUE = 1;
inline constexpr BOOL FALSE = 0;
inline constexpr DWORD INFINITE = 0xFFFFFFFF;
inline constexpr DWORD WAIT_OBJECT_0 = 0;
inline constexpr DWORD WAIT_TIMEOUT = 0x102;
inline constexpr DWORD WAIT_FAILED = 0xFFFFFFFF;

// Named events are not supported: a non-null name fails (null handle).
HANDLE CreateEventW(void* attributes, BOOL manual_reset, BOOL initial_state, const char16_t* name);
BOOL SetEvent(HANDLE event);
BOOL ResetEvent(HANDLE event);
// Waits up to `milliseconds` for the event; alertable waits are treated as
// plain ones (no asynchronous procedure calls exist here).
DWORD WaitForSingleObjectEx(HANDLE handle, DWORD milliseconds, BOOL alertable);
BOOL CloseHandle(HANDLE handle);

// Handles created here and not yet closed.
[[nodiscard]] std::size_t open_handles() noexcept;

}  // namespace oslayer::kernel
