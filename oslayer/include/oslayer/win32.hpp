#pragma once
// The window layer: Windows-shaped windows, messages, waits and clipboard
// over a replaceable display back end (oslayer/win32/backend.hpp).
#include "oslayer/win32/backend.hpp"
#include "oslayer/win32/dwm.hpp"
#include "oslayer/win32/gdi.hpp"
#include "oslayer/win32/system.hpp"
#include "oslayer/win32/fake_display.hpp"
#include "oslayer/win32/imm.hpp"
#include "oslayer/win32/input.hpp"
#include "oslayer/win32/menu.hpp"
#include "oslayer/win32/ole.hpp"
#include "oslayer/win32/pointer.hpp"
#include "oslayer/win32/types.hpp"
#include "oslayer/win32/window.hpp"
#include "oslayer/win32/xinput.hpp"
