// Our toast notification declarations against the facts they were written
// from: each method's vtable slot (IUnknown's three, then IInspectable's three,
// then the interface's own methods in the SDK's declaration order), the
// signatures of the methods the shell calls, and each interface's IID. The
// tables are written independently of the header, so a method left out,
// swapped or mistyped there fails here.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <type_traits>

#include "platform/windows/winrt_toast_api.h"
#include "tests/platform/windows/win32_test_support.h"

namespace korvel::platform::windows_backend::winrt {
namespace {

using korvel::testing::win32::iidText;
using korvel::testing::win32::SlotRow;
#define SLOT KORVEL_SLOT
#define CALLED KORVEL_CALLED

TEST(WinRtToastDeclarations, MethodsSitInTheirVtableSlots) {
  const SlotRow rows[] = {
      // IInspectable as mingw-w64 declares it, under every interface.
      SLOT(IToastNotifier, AddRef, 1),
      SLOT(IToastNotifier, Release, 2),
      SLOT(IToastNotifier, GetIids, 3),
      SLOT(IToastNotifier, GetRuntimeClassName, 4),
      SLOT(IToastNotifier, GetTrustLevel, 5),

      SLOT(IToastNotificationManagerStatics, CreateToastNotifier, 6),
      CALLED(IToastNotificationManagerStatics, CreateToastNotifierWithId, 7, HRESULT(HSTRING, IToastNotifier**)),

      CALLED(IToastNotifier, Show, 6, HRESULT(IToastNotification*)),

      CALLED(IToastNotificationFactory, CreateToastNotification, 6, HRESULT(IXmlDocument*, IToastNotification**)),

      CALLED(IXmlDocumentIO, LoadXml, 6, HRESULT(HSTRING)),
  };
  korvel::testing::win32::expectSlots(rows);
}

#undef SLOT
#undef CALLED


TEST(WinRtToastDeclarations, InterfacesCarryTheirIids) {
  struct Row {
    const char* name;
    GUID declared;
    const char* expected;
  };
#define IID_ROW(I, TEXT) Row{#I, I::iid, TEXT}
  const Row rows[] = {
      IID_ROW(IToastNotificationManagerStatics, "50AC103F-D235-4598-BBEF-98FE4D1A3AD4"),
      IID_ROW(IToastNotifier, "75927B93-03F3-41EC-91D3-6E5BAC1B38E7"),
      IID_ROW(IToastNotificationFactory, "04124B20-82C6-4229-B109-FD9ED4662B53"),
      IID_ROW(IToastNotification, "997E2675-059E-4E60-8B06-1760917C8B80"),
      IID_ROW(IXmlDocument, "F7F3A506-1E87-42D6-BCFB-B8C809FA5494"),
      IID_ROW(IXmlDocumentIO, "6CD0E74E-EE65-4489-9EBF-CA43E87BA637"),
  };
#undef IID_ROW
  for (const Row& row : rows) EXPECT_EQ(iidText(row.declared), row.expected) << row.name;
}

}  // namespace
}  // namespace korvel::platform::windows_backend::winrt
