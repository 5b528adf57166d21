/*
 * Keeps the latest pointer and pen record for each pointer id and answers the two queries from
 * them. The functions in the input namespace fill two maps behind one mutex, and the queries copy
 * records out under it. A pen query needs an entry in both maps, so a pen must go through
 * set_pointer, with type PT_PEN, as well as set_pen, in either order.
 */
#include "oslayer/win32/pointer.hpp"

#include <map>
#include <mutex>

namespace oslayer::win32 {

namespace {

struct PointerStore {
  std::mutex mutex;
  std::map<std::uint32_t, POINTER_INFO> pointers;
  std::map<std::uint32_t, POINTER_PEN_INFO> pens;
};

PointerStore& store() {
  static auto* s = new PointerStore;  // lives for the process: read from any thread until exit
  return *s;
}

}  // namespace

BOOL GetPointerInfo(std::uint32_t pointer_id, POINTER_INFO* info) {
  if (info == nullptr) return FALSE;
  PointerStore& s = store();
  std::lock_guard lock(s.mutex);
  const auto it = s.pointers.find(pointer_id);
  if (it == s.pointers.end()) return FALSE;
  *info = it->second;
  return TRUE;
}

BOOL GetPointerPenInfo(std::uint32_t pointer_id, POINTER_PEN_INFO* info) {
  if (info == nullptr) return FALSE;
  PointerStore& s = store();
  std::lock_guard lock(s.mutex);
  const auto it = s.pens.find(pointer_id);
  const auto pointer = s.pointers.find(pointer_id);
  if (it == s.pens.end() || pointer == s.pointers.end() || pointer->second.pointerType != PT_PEN) return FALSE;
  *info = it->second;
  // Replaces the pointer part stored with the pen by the current pointer record, so both queries
  // agree even if set_pointer ran after set_pen.
  info->pointerInfo = pointer->second;
  return TRUE;
}

namespace input {

void set_pointer(std::uint32_t pointer_id, const POINTER_INFO& info) {
  PointerStore& s = store();
  std::lock_guard lock(s.mutex);
  s.pointers[pointer_id] = info;
}

void set_pen(std::uint32_t pointer_id, const POINTER_PEN_INFO& pen) {
  PointerStore& s = store();
  std::lock_guard lock(s.mutex);
  s.pens[pointer_id] = pen;
}

void clear_pointers() {
  PointerStore& s = store();
  std::lock_guard lock(s.mutex);
  s.pointers.clear();
  s.pens.clear();
}

}  // namespace input

}  // namespace oslayer::win32
