#pragma once
// What every X connection of the process shares: Xlib set up for threads,
// and one error handler that records protocol errors instead of ending the
// process (Xlib has one handler per process; the default one exits). A
// request that may fail (a window another program destroyed meanwhile, a
// segment the server cannot attach) is checked by clearing the record,
// syncing and reading it.
//
// Also the properties both ends of a window lookup speak: ICCCM's WM_STATE
// values, and the request that asks a window's owner to bring it forward.

namespace oslayer::x11::detail {

// Before the first connection; once per process.
void init_xlib();
void clear_last_error();
// The error code of the last protocol error since the clear, 0 for none.
[[nodiscard]] int last_error();

// WM_STATE's state field (ICCCM 4.1.3.1); no property: withdrawn.
inline constexpr long kNormalState = 1;
inline constexpr long kIconicState = 3;

// A client message of this type, sent to a top-level window (and so to the
// program that made it), asks that program to restore the window and make
// it the foreground window, as its own window layer does it: a foreign map
// or raise would leave the layer believing the window is still minimised.
inline constexpr const char* kRaiseRequestAtom = "VESK_RAISE_WINDOW";

}  // namespace oslayer::x11::detail
