// The object model through the class factory, as Explorer reaches it.

#include "vesk-shell-ext/com_server.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "oslayer/utf16.hpp"
#include "shell_fixture.hpp"

namespace com_server_test {

using namespace vesk_shell_ext::abi;
namespace com = vesk_shell_ext::com_server;
using shell_test::create;
using shell_test::Ref;

void* const kPoison = reinterpret_cast<void*>(0x1);

struct ComServer : ::testing::Test {
  void SetUp() override { ASSERT_EQ(com::com_object_count(), 0u) << "an earlier test leaked an object"; }
  void TearDown() override {
    EXPECT_EQ(com::com_object_count(), 0u);
    EXPECT_EQ(com::dll_can_unload_now(), S_OK);
  }
};

TEST_F(ComServer, UnknownClassesAreRefusedWithANullOutPointer) {
  CLSID data2_differs = overlay_class_id(0);
  data2_differs.Data2 = 0x7D1C;
  CLSID data4_differs = CLSID_ContextMenuHandler;
  data4_differs.Data4[7] = 0x23;
  for (const CLSID& clsid : {shell_class_id(0xE3A7001A), shell_class_id(0xE3A7000F), data2_differs, data4_differs}) {
    void* out = kPoison;
    EXPECT_EQ(com::dll_get_class_object(&clsid, &IID_IClassFactory, &out), CLASS_E_CLASSNOTAVAILABLE);
    EXPECT_EQ(out, nullptr);
  }
  EXPECT_EQ(com::com_object_count(), 0u);
}

TEST_F(ComServer, NullArgumentsAreInvalidAndNothingIsWritten) {
  void* out = kPoison;
  EXPECT_EQ(com::dll_get_class_object(&CLSID_ContextMenuHandler, &IID_IClassFactory, nullptr), E_INVALIDARG);
  EXPECT_EQ(com::dll_get_class_object(nullptr, &IID_IClassFactory, &out), E_INVALIDARG);
  EXPECT_EQ(com::dll_get_class_object(&CLSID_ContextMenuHandler, nullptr, &out), E_INVALIDARG);
  EXPECT_EQ(out, kPoison);
}

TEST_F(ComServer, EveryClassHasAFactoryAndALiveFactoryKeepsTheLibraryLoaded) {
  std::vector<CLSID> classes{CLSID_ContextMenuHandler};
  for (std::uint32_t i = 0; i < 9; ++i) classes.push_back(overlay_class_id(i));
  for (const CLSID& clsid : classes) {
    Ref<IClassFactory> factory;
    ASSERT_EQ(com::dll_get_class_object(&clsid, &IID_IClassFactory, factory.put()), S_OK);
    EXPECT_EQ(com::com_object_count(), 1u);
    EXPECT_EQ(com::dll_can_unload_now(), S_FALSE);
    factory.reset();
    EXPECT_EQ(com::dll_can_unload_now(), S_OK);
  }
}

TEST_F(ComServer, AFailedFactoryQueryDestroysTheFactory) {
  void* out = kPoison;
  EXPECT_EQ(com::dll_get_class_object(&CLSID_ContextMenuHandler, &IID_IContextMenu, &out), E_NOINTERFACE);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(com::com_object_count(), 0u);
}

TEST_F(ComServer, ServerLocksCountAndNeverGoBelowZero) {
  Ref<IClassFactory> factory;
  ASSERT_EQ(com::dll_get_class_object(&CLSID_ContextMenuHandler, &IID_IClassFactory, factory.put()), S_OK);
  EXPECT_EQ(factory->lpVtbl->LockServer(factory.get(), kFalse), S_OK);
  EXPECT_EQ(com::server_lock_count(), 0u);
  EXPECT_EQ(factory->lpVtbl->LockServer(factory.get(), kTrue), S_OK);
  EXPECT_EQ(factory->lpVtbl->LockServer(factory.get(), kTrue), S_OK);
  factory.reset();
  EXPECT_EQ(com::server_lock_count(), 2u);
  EXPECT_EQ(com::dll_can_unload_now(), S_FALSE);
  ASSERT_EQ(com::dll_get_class_object(&CLSID_ContextMenuHandler, &IID_IClassFactory, factory.put()), S_OK);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(factory->lpVtbl->LockServer(factory.get(), kFalse), S_OK);
  EXPECT_EQ(com::server_lock_count(), 0u);
}

TEST_F(ComServer, CreateInstanceRefusesAggregationAndMissingInterfaces) {
  Ref<IClassFactory> factory;
  const CLSID modified = overlay_class_id(3);
  ASSERT_EQ(com::dll_get_class_object(&modified, &IID_IClassFactory, factory.put()), S_OK);
  Ref<IUnknown> outer;
  ASSERT_EQ(factory->lpVtbl->QueryInterface(factory.get(), &IID_IUnknown, outer.put()), S_OK);
  void* out = kPoison;
  EXPECT_EQ(factory->lpVtbl->CreateInstance(factory.get(), outer.get(), &IID_IUnknown, &out), CLASS_E_NOAGGREGATION);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(com::com_object_count(), 1u);
  out = kPoison;
  EXPECT_EQ(factory->lpVtbl->CreateInstance(factory.get(), nullptr, &IID_IContextMenu, &out), E_NOINTERFACE);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(com::com_object_count(), 1u);
  EXPECT_EQ(factory->lpVtbl->CreateInstance(factory.get(), nullptr, &IID_IUnknown, nullptr), E_INVALIDARG);
  EXPECT_EQ(factory->lpVtbl->CreateInstance(factory.get(), nullptr, nullptr, &out), E_INVALIDARG);
}

struct QueryCase {
  const char* name;
  CLSID clsid;
  bool factory;  // ask the factory itself, not its product
  IID iid;
  bool answered;
};

TEST_F(ComServer, EachObjectAnswersItsOwnInterfacesAndTheSharedOnes) {
  const CLSID menu = CLSID_ContextMenuHandler, overlay = overlay_class_id(8);
  const QueryCase cases[] = {
      {"factory: class factory", menu, true, IID_IClassFactory, true},
      {"factory: agile", menu, true, IID_IAgileObject, true},
      {"factory: overlay identifier", menu, true, IID_IShellIconOverlayIdentifier, false},
      {"overlay: identifier", overlay, false, IID_IShellIconOverlayIdentifier, true},
      {"overlay: context menu", overlay, false, IID_IContextMenu, false},
      {"overlay: shell init", overlay, false, IID_IShellExtInit, false},
      {"overlay: class factory", overlay, false, IID_IClassFactory, false},
      {"overlay: marshal", overlay, false, IID_IMarshal, true},
      {"overlay: weak source", overlay, false, IID_IWeakReferenceSource, true},
      {"menu: shell init", menu, false, IID_IShellExtInit, true},
      {"menu: context menu", menu, false, IID_IContextMenu, true},
      {"menu: inspectable", menu, false, IID_IInspectable, true},
      {"menu: overlay identifier", menu, false, IID_IShellIconOverlayIdentifier, false},
      {"menu: data object", menu, false, IID_IDataObject, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Ref<IClassFactory> factory;
    ASSERT_EQ(com::dll_get_class_object(&c.clsid, &IID_IClassFactory, factory.put()), S_OK);
    Ref<IUnknown> object;
    if (c.factory) {
      ASSERT_EQ(factory->lpVtbl->QueryInterface(factory.get(), &IID_IUnknown, object.put()), S_OK);
    } else {
      ASSERT_EQ(factory->lpVtbl->CreateInstance(factory.get(), nullptr, &IID_IUnknown, object.put()), S_OK);
    }
    const auto before = com::com_object_count();
    void* out = kPoison;
    const HRESULT r = object->lpVtbl->QueryInterface(object.get(), &c.iid, &out);
    if (c.answered) {
      ASSERT_EQ(r, S_OK);
      ASSERT_NE(out, nullptr);
      // Any interface leads back to the one identity.
      auto* other = static_cast<IUnknown*>(out);
      Ref<IUnknown> identity;
      ASSERT_EQ(other->lpVtbl->QueryInterface(other, &IID_IUnknown, identity.put()), S_OK);
      EXPECT_EQ(identity.get(), object.get());
      other->lpVtbl->Release(other);
    } else {
      EXPECT_EQ(r, E_NOINTERFACE);
      EXPECT_EQ(out, nullptr);
    }
    EXPECT_EQ(com::com_object_count(), before);
  }
}

TEST_F(ComServer, ReferencesAreSharedByAllInterfacesOfAnObject) {
  auto menu = create<IContextMenu>(CLSID_ContextMenuHandler, IID_IContextMenu);
  ASSERT_TRUE(menu);
  Ref<IShellExtInit> init;
  ASSERT_EQ(menu->lpVtbl->QueryInterface(menu.get(), &IID_IShellExtInit, init.put()), S_OK);
  EXPECT_EQ(init->lpVtbl->AddRef(init.get()), 3u);
  EXPECT_EQ(menu->lpVtbl->Release(menu.get()), 2u);
  EXPECT_EQ(com::com_object_count(), 1u);  // the factory is gone
  init.reset();
  EXPECT_EQ(com::com_object_count(), 1u);
  menu.reset();  // the last reference
  EXPECT_EQ(com::com_object_count(), 0u);
}

TEST_F(ComServer, QueryAndInspectableCallsCheckTheirPointers) {
  auto object = create<IInspectable>(overlay_class_id(0), IID_IInspectable);
  ASSERT_TRUE(object);
  void* out = kPoison;
  EXPECT_EQ(object->lpVtbl->QueryInterface(object.get(), nullptr, &out), E_POINTER);
  EXPECT_EQ(object->lpVtbl->QueryInterface(object.get(), &IID_IUnknown, nullptr), E_POINTER);

  ULONG count = 7;
  IID* iids = reinterpret_cast<IID*>(kPoison);
  EXPECT_EQ(object->lpVtbl->GetIids(object.get(), &count, &iids), S_OK);
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(iids, nullptr);
  HSTRING name = kPoison;
  EXPECT_EQ(object->lpVtbl->GetRuntimeClassName(object.get(), &name), S_OK);
  EXPECT_EQ(name, nullptr);
  TrustLevel level = FullTrust;
  EXPECT_EQ(object->lpVtbl->GetTrustLevel(object.get(), &level), S_OK);
  EXPECT_EQ(level, BaseTrust);
  EXPECT_EQ(object->lpVtbl->GetIids(object.get(), nullptr, &iids), E_POINTER);
  EXPECT_EQ(object->lpVtbl->GetIids(object.get(), &count, nullptr), E_POINTER);
  EXPECT_EQ(object->lpVtbl->GetRuntimeClassName(object.get(), nullptr), E_POINTER);
  EXPECT_EQ(object->lpVtbl->GetTrustLevel(object.get(), nullptr), E_POINTER);
}

TEST_F(ComServer, TheMarshalerIsMadeOnceAndLivesWithItsObject) {
  auto object = create<IUnknown>(overlay_class_id(1), IID_IUnknown);
  Ref<IMarshal> first, second;
  ASSERT_EQ(object->lpVtbl->QueryInterface(object.get(), &IID_IMarshal, first.put()), S_OK);
  ASSERT_EQ(object->lpVtbl->QueryInterface(object.get(), &IID_IMarshal, second.put()), S_OK);
  EXPECT_EQ(first.get(), second.get());
  DWORD size = 0;
  EXPECT_EQ(first->lpVtbl->GetMarshalSizeMax(first.get(), &IID_IUnknown, nullptr, 0, nullptr, 0, &size), E_NOTIMPL);
  object.reset();
  second.reset();
  EXPECT_EQ(com::com_object_count(), 1u);  // the marshaler's reference is the object's
  first.reset();
}

TEST_F(ComServer, AWeakReferenceResolvesOnlyWhileTheObjectLives) {
  auto object = create<IUnknown>(overlay_class_id(2), IID_IUnknown);
  Ref<IWeakReferenceSource> source;
  ASSERT_EQ(object->lpVtbl->QueryInterface(object.get(), &IID_IWeakReferenceSource, source.put()), S_OK);
  Ref<IWeakReference> weak;
  ASSERT_EQ(source->lpVtbl->GetWeakReference(source.get(), reinterpret_cast<IWeakReference**>(weak.put())), S_OK);
  EXPECT_EQ(source->lpVtbl->GetWeakReference(source.get(), nullptr), E_POINTER);
  source.reset();
  {
    Ref<IInspectable> strong;
    ASSERT_EQ(weak->lpVtbl->Resolve(weak.get(), &IID_IShellIconOverlayIdentifier,
                                    reinterpret_cast<IInspectable**>(strong.put())),
              S_OK);
    EXPECT_NE(strong.get(), nullptr);
  }
  object.reset();
  EXPECT_EQ(com::com_object_count(), 1u);  // the weak reference itself
  EXPECT_EQ(com::dll_can_unload_now(), S_FALSE);
  IInspectable* gone = reinterpret_cast<IInspectable*>(kPoison);
  EXPECT_EQ(weak->lpVtbl->Resolve(weak.get(), &IID_IUnknown, &gone), S_OK);
  EXPECT_EQ(gone, nullptr);
}

TEST_F(ComServer, ObjectsStayConsistentUnderConcurrentUse) {
  auto object = create<IUnknown>(CLSID_ContextMenuHandler, IID_IUnknown);
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 500; ++i) {
        Ref<IUnknown> a;
        Ref<IMarshal> m;
        Ref<IWeakReferenceSource> w;
        EXPECT_EQ(object->lpVtbl->QueryInterface(object.get(), &IID_IContextMenu, a.put()), S_OK);
        EXPECT_EQ(object->lpVtbl->QueryInterface(object.get(), &IID_IMarshal, m.put()), S_OK);
        EXPECT_EQ(object->lpVtbl->QueryInterface(object.get(), &IID_IWeakReferenceSource, w.put()), S_OK);
        Ref<IWeakReference> weak;
        EXPECT_EQ(w->lpVtbl->GetWeakReference(w.get(), reinterpret_cast<IWeakReference**>(weak.put())), S_OK);
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(object->lpVtbl->AddRef(object.get()), 2u);
  EXPECT_EQ(object->lpVtbl->Release(object.get()), 1u);
}

// A GetModuleFileNameW stand-in that knows a name of `length` units and
// records the buffer sizes asked for.
struct NameSource {
  std::u16string name;
  std::vector<std::uint32_t> sizes;
  bool report_error = true;
  std::uint32_t operator()(char16_t* buffer, std::uint32_t size, std::int32_t& error) {
    sizes.push_back(size);
    if (name.size() < size) {
      std::copy(name.begin(), name.end(), buffer);
      buffer[name.size()] = 0;
      error = 0;
      return static_cast<std::uint32_t>(name.size());
    }
    std::copy(name.begin(), name.begin() + size - 1, buffer);
    buffer[size - 1] = 0;
    error = report_error ? ERROR_INSUFFICIENT_BUFFER : 0;
    return size;
  }
};

std::u16string long_path(std::size_t units) {
  std::u16string p = u"/lib/";
  p.resize(units, u'a');
  return p;
}

TEST(ModuleFilePath, BufferGrowsFrom520UpTo16640) {
  struct Case {
    const char* name;
    std::u16string path;
    bool report_error;
    bool answered;  // with the path as UTF-8
    std::vector<std::uint32_t> sizes;
  };
  const std::vector<Case> cases{
      {"fits at once", u"/opt/vesk/libvesk-shell.so", true, true, {520}},
      {"519 units fill the buffer: asked again", long_path(519), true, true, {520, 1040}},
      {"needs a second buffer", long_path(600), true, true, {520, 1040}},
      {"truncation without an error code", long_path(3000), false, true, {520, 1040, 2080, 4160}},
      {"too long even for 16,640", long_path(16'640), true, false, {520, 1040, 2080, 4160, 8320, 16'640}},
      {"a relative name is no answer", u"libvesk-shell.so", true, false, {520}},
      {"a Windows drive path is absolute", u"C:\\Vesk\\vesk_shell.dll", true, true, {520}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    NameSource source{c.path, {}, c.report_error};
    const auto got = com::module_file_path_from(std::ref(source));
    EXPECT_EQ(got, c.answered ? std::optional(oslayer::utf16::from_units(c.path)) : std::nullopt);
    EXPECT_EQ(source.sizes, c.sizes);
  }
  NameSource surrogate{u"/x/\xD800.so", {}, true};
  EXPECT_EQ(com::module_file_path_from(std::ref(surrogate)), "/x/\xEF\xBF\xBD.so");
  EXPECT_EQ(com::module_file_path_from([](char16_t*, std::uint32_t, std::int32_t& e) {
              e = 126;
              return 0u;
            }),
            std::nullopt);
}

TEST(ModuleFilePath, NamesTheFileThatHoldsTheCode) {
  const auto path = com::module_file_path();
  ASSERT_TRUE(path);
  EXPECT_TRUE(std::filesystem::path(*path).is_absolute());
  EXPECT_EQ(std::filesystem::canonical("/proc/self/exe").string(), *path);
}

}  // namespace com_server_test
