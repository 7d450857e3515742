// Our WebView2 declarations against the facts they were written from: each
// method's vtable slot (IUnknown's three first, then the interface's methods
// in the SDK's declaration order), each interface's IID, the signatures of the
// methods the shell calls, and the enumeration values and structure layouts
// the runtime reads. The tables are written independently of the header, so a
// method left out, swapped or mistyped there fails here.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <type_traits>

#include "platform/windows/webview2_api.h"
#include "tests/platform/windows/win32_test_support.h"

namespace korvel::platform::windows_backend::wv2 {
namespace {

using korvel::testing::win32::iidText;
using korvel::testing::win32::SlotRow;
#define SLOT KORVEL_SLOT
#define CALLED KORVEL_CALLED

using Token = EventRegistrationToken;

TEST(WebView2Declarations, MethodsSitInTheirVtableSlots) {
  const SlotRow rows[] = {
      SLOT(ICoreWebView2Environment, AddRef, 1),
      SLOT(ICoreWebView2Environment, Release, 2),
      CALLED(ICoreWebView2Environment, CreateCoreWebView2Controller, 3,
             HRESULT(HWND, ICoreWebView2CreateCoreWebView2ControllerCompletedHandler*)),
      CALLED(ICoreWebView2Environment, CreateWebResourceResponse, 4,
             HRESULT(IStream*, int, LPCWSTR, LPCWSTR, ICoreWebView2WebResourceResponse**)),
      SLOT(ICoreWebView2Environment, get_BrowserVersionString, 5),
      SLOT(ICoreWebView2Environment, add_NewBrowserVersionAvailable, 6),
      SLOT(ICoreWebView2Environment, remove_NewBrowserVersionAvailable, 7),

      CALLED(ICoreWebView2EnvironmentOptions, get_AdditionalBrowserArguments, 3, HRESULT(LPWSTR*)),
      CALLED(ICoreWebView2EnvironmentOptions, put_AdditionalBrowserArguments, 4, HRESULT(LPCWSTR)),
      CALLED(ICoreWebView2EnvironmentOptions, get_Language, 5, HRESULT(LPWSTR*)),
      CALLED(ICoreWebView2EnvironmentOptions, put_Language, 6, HRESULT(LPCWSTR)),
      CALLED(ICoreWebView2EnvironmentOptions, get_TargetCompatibleBrowserVersion, 7, HRESULT(LPWSTR*)),
      CALLED(ICoreWebView2EnvironmentOptions, put_TargetCompatibleBrowserVersion, 8, HRESULT(LPCWSTR)),
      CALLED(ICoreWebView2EnvironmentOptions, get_AllowSingleSignOnUsingOSPrimaryAccount, 9, HRESULT(BOOL*)),
      CALLED(ICoreWebView2EnvironmentOptions, put_AllowSingleSignOnUsingOSPrimaryAccount, 10, HRESULT(BOOL)),

      CALLED(ICoreWebView2Controller, get_IsVisible, 3, HRESULT(BOOL*)),
      CALLED(ICoreWebView2Controller, put_IsVisible, 4, HRESULT(BOOL)),
      CALLED(ICoreWebView2Controller, get_Bounds, 5, HRESULT(RECT*)),
      CALLED(ICoreWebView2Controller, put_Bounds, 6, HRESULT(RECT)),
      CALLED(ICoreWebView2Controller, get_ZoomFactor, 7, HRESULT(double*)),
      CALLED(ICoreWebView2Controller, put_ZoomFactor, 8, HRESULT(double)),
      SLOT(ICoreWebView2Controller, add_ZoomFactorChanged, 9),
      SLOT(ICoreWebView2Controller, remove_ZoomFactorChanged, 10),
      SLOT(ICoreWebView2Controller, SetBoundsAndZoomFactor, 11),
      CALLED(ICoreWebView2Controller, MoveFocus, 12, HRESULT(COREWEBVIEW2_MOVE_FOCUS_REASON)),
      SLOT(ICoreWebView2Controller, add_MoveFocusRequested, 13),
      SLOT(ICoreWebView2Controller, remove_MoveFocusRequested, 14),
      SLOT(ICoreWebView2Controller, add_GotFocus, 15),
      SLOT(ICoreWebView2Controller, remove_GotFocus, 16),
      SLOT(ICoreWebView2Controller, add_LostFocus, 17),
      SLOT(ICoreWebView2Controller, remove_LostFocus, 18),
      CALLED(ICoreWebView2Controller, add_AcceleratorKeyPressed, 19,
             HRESULT(ICoreWebView2AcceleratorKeyPressedEventHandler*, Token*)),
      CALLED(ICoreWebView2Controller, remove_AcceleratorKeyPressed, 20, HRESULT(Token)),
      SLOT(ICoreWebView2Controller, get_ParentWindow, 21),
      SLOT(ICoreWebView2Controller, put_ParentWindow, 22),
      CALLED(ICoreWebView2Controller, NotifyParentWindowPositionChanged, 23, HRESULT()),
      CALLED(ICoreWebView2Controller, Close, 24, HRESULT()),
      CALLED(ICoreWebView2Controller, get_CoreWebView2, 25, HRESULT(ICoreWebView2**)),
      SLOT(ICoreWebView2Controller2, get_DefaultBackgroundColor, 26),
      CALLED(ICoreWebView2Controller2, put_DefaultBackgroundColor, 27, HRESULT(COREWEBVIEW2_COLOR)),
      SLOT(ICoreWebView2Controller3, get_RasterizationScale, 28),
      CALLED(ICoreWebView2Controller3, put_RasterizationScale, 29, HRESULT(double)),
      SLOT(ICoreWebView2Controller3, get_ShouldDetectMonitorScaleChanges, 30),
      CALLED(ICoreWebView2Controller3, put_ShouldDetectMonitorScaleChanges, 31, HRESULT(BOOL)),
      SLOT(ICoreWebView2Controller3, add_RasterizationScaleChanged, 32),
      SLOT(ICoreWebView2Controller3, remove_RasterizationScaleChanged, 33),
      SLOT(ICoreWebView2Controller3, get_BoundsMode, 34),
      CALLED(ICoreWebView2Controller3, put_BoundsMode, 35, HRESULT(COREWEBVIEW2_BOUNDS_MODE)),

      CALLED(ICoreWebView2, get_Settings, 3, HRESULT(ICoreWebView2Settings**)),
      CALLED(ICoreWebView2, get_Source, 4, HRESULT(LPWSTR*)),
      CALLED(ICoreWebView2, Navigate, 5, HRESULT(LPCWSTR)),
      SLOT(ICoreWebView2, NavigateToString, 6),
      SLOT(ICoreWebView2, add_NavigationStarting, 7),
      SLOT(ICoreWebView2, remove_NavigationStarting, 8),
      SLOT(ICoreWebView2, add_ContentLoading, 9),
      SLOT(ICoreWebView2, remove_ContentLoading, 10),
      SLOT(ICoreWebView2, add_SourceChanged, 11),
      SLOT(ICoreWebView2, remove_SourceChanged, 12),
      SLOT(ICoreWebView2, add_HistoryChanged, 13),
      SLOT(ICoreWebView2, remove_HistoryChanged, 14),
      CALLED(ICoreWebView2, add_NavigationCompleted, 15, HRESULT(ICoreWebView2NavigationCompletedEventHandler*, Token*)),
      CALLED(ICoreWebView2, remove_NavigationCompleted, 16, HRESULT(Token)),
      SLOT(ICoreWebView2, add_FrameNavigationStarting, 17),
      SLOT(ICoreWebView2, remove_FrameNavigationStarting, 18),
      SLOT(ICoreWebView2, add_FrameNavigationCompleted, 19),
      SLOT(ICoreWebView2, remove_FrameNavigationCompleted, 20),
      SLOT(ICoreWebView2, add_ScriptDialogOpening, 21),
      SLOT(ICoreWebView2, remove_ScriptDialogOpening, 22),
      SLOT(ICoreWebView2, add_PermissionRequested, 23),
      SLOT(ICoreWebView2, remove_PermissionRequested, 24),
      SLOT(ICoreWebView2, add_ProcessFailed, 25),
      SLOT(ICoreWebView2, remove_ProcessFailed, 26),
      CALLED(ICoreWebView2, AddScriptToExecuteOnDocumentCreated, 27,
             HRESULT(LPCWSTR, ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler*)),
      SLOT(ICoreWebView2, RemoveScriptToExecuteOnDocumentCreated, 28),
      CALLED(ICoreWebView2, ExecuteScript, 29, HRESULT(LPCWSTR, ICoreWebView2ExecuteScriptCompletedHandler*)),
      SLOT(ICoreWebView2, CapturePreview, 30),
      SLOT(ICoreWebView2, Reload, 31),
      SLOT(ICoreWebView2, PostWebMessageAsJson, 32),
      SLOT(ICoreWebView2, PostWebMessageAsString, 33),
      CALLED(ICoreWebView2, add_WebMessageReceived, 34, HRESULT(ICoreWebView2WebMessageReceivedEventHandler*, Token*)),
      CALLED(ICoreWebView2, remove_WebMessageReceived, 35, HRESULT(Token)),
      SLOT(ICoreWebView2, CallDevToolsProtocolMethod, 36),
      SLOT(ICoreWebView2, get_BrowserProcessId, 37),
      SLOT(ICoreWebView2, get_CanGoBack, 38),
      SLOT(ICoreWebView2, get_CanGoForward, 39),
      SLOT(ICoreWebView2, GoBack, 40),
      SLOT(ICoreWebView2, GoForward, 41),
      SLOT(ICoreWebView2, GetDevToolsProtocolEventReceiver, 42),
      SLOT(ICoreWebView2, Stop, 43),
      CALLED(ICoreWebView2, add_NewWindowRequested, 44, HRESULT(ICoreWebView2NewWindowRequestedEventHandler*, Token*)),
      CALLED(ICoreWebView2, remove_NewWindowRequested, 45, HRESULT(Token)),
      SLOT(ICoreWebView2, add_DocumentTitleChanged, 46),
      SLOT(ICoreWebView2, remove_DocumentTitleChanged, 47),
      SLOT(ICoreWebView2, get_DocumentTitle, 48),
      SLOT(ICoreWebView2, AddHostObjectToScript, 49),
      SLOT(ICoreWebView2, RemoveHostObjectFromScript, 50),
      SLOT(ICoreWebView2, OpenDevToolsWindow, 51),
      SLOT(ICoreWebView2, add_ContainsFullScreenElementChanged, 52),
      SLOT(ICoreWebView2, remove_ContainsFullScreenElementChanged, 53),
      SLOT(ICoreWebView2, get_ContainsFullScreenElement, 54),
      CALLED(ICoreWebView2, add_WebResourceRequested, 55,
             HRESULT(ICoreWebView2WebResourceRequestedEventHandler*, Token*)),
      CALLED(ICoreWebView2, remove_WebResourceRequested, 56, HRESULT(Token)),
      CALLED(ICoreWebView2, AddWebResourceRequestedFilter, 57, HRESULT(LPCWSTR, COREWEBVIEW2_WEB_RESOURCE_CONTEXT)),
      SLOT(ICoreWebView2, RemoveWebResourceRequestedFilter, 58),
      CALLED(ICoreWebView2, add_WindowCloseRequested, 59,
             HRESULT(ICoreWebView2WindowCloseRequestedEventHandler*, Token*)),
      CALLED(ICoreWebView2, remove_WindowCloseRequested, 60, HRESULT(Token)),
      SLOT(ICoreWebView2_2, add_WebResourceResponseReceived, 61),
      SLOT(ICoreWebView2_2, remove_WebResourceResponseReceived, 62),
      SLOT(ICoreWebView2_2, NavigateWithWebResourceRequest, 63),
      SLOT(ICoreWebView2_2, add_DOMContentLoaded, 64),
      SLOT(ICoreWebView2_2, remove_DOMContentLoaded, 65),
      SLOT(ICoreWebView2_2, get_CookieManager, 66),
      CALLED(ICoreWebView2_2, get_Environment, 67, HRESULT(ICoreWebView2Environment**)),
      SLOT(ICoreWebView2_4, unused_TrySuspend, 68),
      SLOT(ICoreWebView2_4, unused_ClearVirtualHostNameToFolderMapping, 72),
      SLOT(ICoreWebView2_4, unused_add_FrameCreated, 73),
      CALLED(ICoreWebView2_4, add_DownloadStarting, 75, HRESULT(ICoreWebView2DownloadStartingEventHandler*, Token*)),
      SLOT(ICoreWebView2_4, remove_DownloadStarting, 76),
      SLOT(ICoreWebView2_13, unused_TrySuspend, 68),
      SLOT(ICoreWebView2_13, unused_add_ClientCertificateRequested, 77),
      SLOT(ICoreWebView2_13, unused_OpenTaskManagerWindow, 79),
      SLOT(ICoreWebView2_13, unused_PrintToPdf, 80),
      SLOT(ICoreWebView2_13, unused_add_IsMutedChanged, 81),
      SLOT(ICoreWebView2_13, unused_add_IsDefaultDownloadDialogOpenChanged, 88),
      SLOT(ICoreWebView2_13, unused_add_BasicAuthenticationRequested, 97),
      SLOT(ICoreWebView2_13, unused_CallDevToolsProtocolMethodForSession, 99),
      SLOT(ICoreWebView2_13, unused_add_StatusBarTextChanged, 102),
      SLOT(ICoreWebView2_13, unused_get_StatusBarText, 104),
      CALLED(ICoreWebView2_13, get_Profile, 105, HRESULT(ICoreWebView2Profile**)),
      SLOT(ICoreWebView2_22, unused_add_ServerCertificateErrorDetected, 106),
      SLOT(ICoreWebView2_22, unused_ClearServerCertificateErrorActions, 108),
      SLOT(ICoreWebView2_22, unused_add_FaviconChanged, 109),
      SLOT(ICoreWebView2_22, unused_GetFavicon, 112),
      SLOT(ICoreWebView2_22, unused_Print, 113),
      SLOT(ICoreWebView2_22, unused_PrintToPdfStream, 115),
      SLOT(ICoreWebView2_22, unused_PostSharedBufferToScript, 116),
      SLOT(ICoreWebView2_22, unused_add_LaunchingExternalUriScheme, 117),
      SLOT(ICoreWebView2_22, unused_get_MemoryUsageTargetLevel, 119),
      SLOT(ICoreWebView2_22, unused_get_FrameId, 121),
      SLOT(ICoreWebView2_22, unused_ExecuteScriptWithResult, 122),
      CALLED(ICoreWebView2_22, AddWebResourceRequestedFilterWithRequestSourceKinds, 123,
             HRESULT(LPCWSTR, COREWEBVIEW2_WEB_RESOURCE_CONTEXT, COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS)),
      SLOT(ICoreWebView2_22, RemoveWebResourceRequestedFilterWithRequestSourceKinds, 124),

      SLOT(ICoreWebView2Profile, get_ProfileName, 3),
      SLOT(ICoreWebView2Profile, get_IsInPrivateModeEnabled, 4),
      SLOT(ICoreWebView2Profile, get_ProfilePath, 5),
      SLOT(ICoreWebView2Profile, get_DefaultDownloadFolderPath, 6),
      SLOT(ICoreWebView2Profile, put_DefaultDownloadFolderPath, 7),
      SLOT(ICoreWebView2Profile, get_PreferredColorScheme, 8),
      CALLED(ICoreWebView2Profile, put_PreferredColorScheme, 9, HRESULT(COREWEBVIEW2_PREFERRED_COLOR_SCHEME)),

      SLOT(ICoreWebView2Settings, get_IsScriptEnabled, 3),
      CALLED(ICoreWebView2Settings, put_IsScriptEnabled, 4, HRESULT(BOOL)),
      SLOT(ICoreWebView2Settings, get_IsWebMessageEnabled, 5),
      CALLED(ICoreWebView2Settings, put_IsWebMessageEnabled, 6, HRESULT(BOOL)),
      SLOT(ICoreWebView2Settings, get_AreDefaultScriptDialogsEnabled, 7),
      CALLED(ICoreWebView2Settings, put_AreDefaultScriptDialogsEnabled, 8, HRESULT(BOOL)),
      SLOT(ICoreWebView2Settings, get_IsStatusBarEnabled, 9),
      CALLED(ICoreWebView2Settings, put_IsStatusBarEnabled, 10, HRESULT(BOOL)),
      SLOT(ICoreWebView2Settings, get_AreDevToolsEnabled, 11),
      CALLED(ICoreWebView2Settings, put_AreDevToolsEnabled, 12, HRESULT(BOOL)),
      SLOT(ICoreWebView2Settings, get_AreDefaultContextMenusEnabled, 13),
      CALLED(ICoreWebView2Settings, put_AreDefaultContextMenusEnabled, 14, HRESULT(BOOL)),
      SLOT(ICoreWebView2Settings, get_AreHostObjectsAllowed, 15),
      CALLED(ICoreWebView2Settings, put_AreHostObjectsAllowed, 16, HRESULT(BOOL)),
      SLOT(ICoreWebView2Settings, get_IsZoomControlEnabled, 17),
      CALLED(ICoreWebView2Settings, put_IsZoomControlEnabled, 18, HRESULT(BOOL)),
      SLOT(ICoreWebView2Settings, get_IsBuiltInErrorPageEnabled, 19),
      SLOT(ICoreWebView2Settings, put_IsBuiltInErrorPageEnabled, 20),
      SLOT(ICoreWebView2Settings2, get_UserAgent, 21),
      SLOT(ICoreWebView2Settings2, put_UserAgent, 22),
      SLOT(ICoreWebView2Settings3, get_AreBrowserAcceleratorKeysEnabled, 23),
      SLOT(ICoreWebView2Settings3, put_AreBrowserAcceleratorKeysEnabled, 24),
      SLOT(ICoreWebView2Settings4, get_IsPasswordAutosaveEnabled, 25),
      SLOT(ICoreWebView2Settings4, put_IsPasswordAutosaveEnabled, 26),
      SLOT(ICoreWebView2Settings4, get_IsGeneralAutofillEnabled, 27),
      SLOT(ICoreWebView2Settings4, put_IsGeneralAutofillEnabled, 28),
      SLOT(ICoreWebView2Settings5, get_IsPinchZoomEnabled, 29),
      CALLED(ICoreWebView2Settings5, put_IsPinchZoomEnabled, 30, HRESULT(BOOL)),

      CALLED(ICoreWebView2WebMessageReceivedEventArgs, get_Source, 3, HRESULT(LPWSTR*)),
      SLOT(ICoreWebView2WebMessageReceivedEventArgs, get_WebMessageAsJson, 4),
      CALLED(ICoreWebView2WebMessageReceivedEventArgs, TryGetWebMessageAsString, 5, HRESULT(LPWSTR*)),

      CALLED(ICoreWebView2WebResourceRequestedEventArgs, get_Request, 3, HRESULT(ICoreWebView2WebResourceRequest**)),
      SLOT(ICoreWebView2WebResourceRequestedEventArgs, get_Response, 4),
      CALLED(ICoreWebView2WebResourceRequestedEventArgs, put_Response, 5, HRESULT(ICoreWebView2WebResourceResponse*)),
      SLOT(ICoreWebView2WebResourceRequestedEventArgs, GetDeferral, 6),
      CALLED(ICoreWebView2WebResourceRequestedEventArgs, get_ResourceContext, 7,
             HRESULT(COREWEBVIEW2_WEB_RESOURCE_CONTEXT*)),

      CALLED(ICoreWebView2WebResourceRequest, get_Uri, 3, HRESULT(LPWSTR*)),
      SLOT(ICoreWebView2WebResourceRequest, put_Uri, 4),
      CALLED(ICoreWebView2WebResourceRequest, get_Method, 5, HRESULT(LPWSTR*)),
      SLOT(ICoreWebView2WebResourceRequest, put_Method, 6),
      CALLED(ICoreWebView2WebResourceRequest, get_Content, 7, HRESULT(IStream**)),
      SLOT(ICoreWebView2WebResourceRequest, put_Content, 8),
      CALLED(ICoreWebView2WebResourceRequest, get_Headers, 9, HRESULT(ICoreWebView2HttpRequestHeaders**)),

      CALLED(ICoreWebView2HttpRequestHeaders, GetHeader, 3, HRESULT(LPCWSTR, LPWSTR*)),
      CALLED(ICoreWebView2HttpRequestHeaders, GetHeaders, 4,
             HRESULT(LPCWSTR, ICoreWebView2HttpHeadersCollectionIterator**)),
      CALLED(ICoreWebView2HttpRequestHeaders, Contains, 5, HRESULT(LPCWSTR, BOOL*)),
      SLOT(ICoreWebView2HttpRequestHeaders, SetHeader, 6),
      SLOT(ICoreWebView2HttpRequestHeaders, RemoveHeader, 7),
      CALLED(ICoreWebView2HttpRequestHeaders, GetIterator, 8, HRESULT(ICoreWebView2HttpHeadersCollectionIterator**)),

      CALLED(ICoreWebView2HttpHeadersCollectionIterator, GetCurrentHeader, 3, HRESULT(LPWSTR*, LPWSTR*)),
      CALLED(ICoreWebView2HttpHeadersCollectionIterator, get_HasCurrentHeader, 4, HRESULT(BOOL*)),
      CALLED(ICoreWebView2HttpHeadersCollectionIterator, MoveNext, 5, HRESULT(BOOL*)),

      CALLED(ICoreWebView2NewWindowRequestedEventArgs, get_Uri, 3, HRESULT(LPWSTR*)),
      SLOT(ICoreWebView2NewWindowRequestedEventArgs, put_NewWindow, 4),
      SLOT(ICoreWebView2NewWindowRequestedEventArgs, get_NewWindow, 5),
      CALLED(ICoreWebView2NewWindowRequestedEventArgs, put_Handled, 6, HRESULT(BOOL)),
      SLOT(ICoreWebView2NewWindowRequestedEventArgs, get_Handled, 7),

      CALLED(ICoreWebView2NavigationCompletedEventArgs, get_IsSuccess, 3, HRESULT(BOOL*)),
      CALLED(ICoreWebView2NavigationCompletedEventArgs, get_WebErrorStatus, 4, HRESULT(COREWEBVIEW2_WEB_ERROR_STATUS*)),

      CALLED(ICoreWebView2NavigationStartingEventArgs, get_Uri, 3, HRESULT(LPWSTR*)),
      SLOT(ICoreWebView2NavigationStartingEventArgs, get_Cancel, 7),
      CALLED(ICoreWebView2Deferral, Complete, 3, HRESULT()),
      SLOT(ICoreWebView2DownloadOperation, add_BytesReceivedChanged, 3),
      SLOT(ICoreWebView2DownloadOperation, remove_StateChanged, 8),
      CALLED(ICoreWebView2DownloadOperation, get_Uri, 9, HRESULT(LPWSTR*)),
      SLOT(ICoreWebView2DownloadOperation, get_ResultFilePath, 15),
      CALLED(ICoreWebView2DownloadOperation, get_State, 16, HRESULT(COREWEBVIEW2_DOWNLOAD_STATE*)),
      SLOT(ICoreWebView2DownloadOperation, get_InterruptReason, 17),
      CALLED(ICoreWebView2DownloadOperation, Cancel, 18, HRESULT()),
      CALLED(ICoreWebView2DownloadStartingEventArgs, get_DownloadOperation, 3,
             HRESULT(ICoreWebView2DownloadOperation**)),
      SLOT(ICoreWebView2DownloadStartingEventArgs, get_Cancel, 4),
      CALLED(ICoreWebView2DownloadStartingEventArgs, put_Cancel, 5, HRESULT(BOOL)),
      CALLED(ICoreWebView2DownloadStartingEventArgs, get_ResultFilePath, 6, HRESULT(LPWSTR*)),
      CALLED(ICoreWebView2DownloadStartingEventArgs, put_ResultFilePath, 7, HRESULT(LPCWSTR)),
      SLOT(ICoreWebView2DownloadStartingEventArgs, get_Handled, 8),
      CALLED(ICoreWebView2DownloadStartingEventArgs, put_Handled, 9, HRESULT(BOOL)),
      CALLED(ICoreWebView2DownloadStartingEventArgs, GetDeferral, 10, HRESULT(ICoreWebView2Deferral**)),

      CALLED(ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler, Invoke, 3,
             HRESULT(HRESULT, ICoreWebView2Environment*)),
      CALLED(ICoreWebView2CreateCoreWebView2ControllerCompletedHandler, Invoke, 3,
             HRESULT(HRESULT, ICoreWebView2Controller*)),
      CALLED(ICoreWebView2WebMessageReceivedEventHandler, Invoke, 3,
             HRESULT(ICoreWebView2*, ICoreWebView2WebMessageReceivedEventArgs*)),
      CALLED(ICoreWebView2WebResourceRequestedEventHandler, Invoke, 3,
             HRESULT(ICoreWebView2*, ICoreWebView2WebResourceRequestedEventArgs*)),
      CALLED(ICoreWebView2NewWindowRequestedEventHandler, Invoke, 3,
             HRESULT(ICoreWebView2*, ICoreWebView2NewWindowRequestedEventArgs*)),
      CALLED(ICoreWebView2WindowCloseRequestedEventHandler, Invoke, 3, HRESULT(ICoreWebView2*, IUnknown*)),
      CALLED(ICoreWebView2NavigationCompletedEventHandler, Invoke, 3,
             HRESULT(ICoreWebView2*, ICoreWebView2NavigationCompletedEventArgs*)),
      CALLED(ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler, Invoke, 3, HRESULT(HRESULT, LPCWSTR)),
      CALLED(ICoreWebView2ExecuteScriptCompletedHandler, Invoke, 3, HRESULT(HRESULT, LPCWSTR)),
      CALLED(ICoreWebView2NavigationStartingEventHandler, Invoke, 3,
             HRESULT(ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs*)),
      CALLED(ICoreWebView2DownloadStartingEventHandler, Invoke, 3,
             HRESULT(ICoreWebView2*, ICoreWebView2DownloadStartingEventArgs*)),
  };
  korvel::testing::win32::expectSlots(rows);
}

#undef SLOT
#undef CALLED


TEST(WebView2Declarations, InterfacesCarryTheirIids) {
  struct Row {
    const char* name;
    GUID declared;
    const char* expected;
  };
#define IID_ROW(I, TEXT) Row{#I, I::iid, TEXT}
  const Row rows[] = {
      IID_ROW(ICoreWebView2Environment, "B96D755E-0319-4E92-A296-23436F46A1FC"),
      IID_ROW(ICoreWebView2EnvironmentOptions, "2FDE08A8-1E9A-4766-8C05-95A9CEB9D1C5"),
      IID_ROW(ICoreWebView2Controller, "4D00C0D1-9434-4EB6-8078-8697A560334F"),
      IID_ROW(ICoreWebView2Controller2, "C979903E-D4CA-4228-92EB-47EE3FA96EAB"),
      IID_ROW(ICoreWebView2Controller3, "F9614724-5D2B-41DC-AEF7-73D62B51543B"),
      IID_ROW(ICoreWebView2, "76ECEACB-0462-4D94-AC83-423A6793775E"),
      IID_ROW(ICoreWebView2_2, "9E8F0CF8-E670-4B5E-B2BC-73E061E3184C"),
      IID_ROW(ICoreWebView2_4, "20D02D59-6DF2-42DC-BD06-F98A694B1302"),
      IID_ROW(ICoreWebView2_13, "F75F09A8-667E-4983-88D6-C8773F315E84"),
      IID_ROW(ICoreWebView2_22, "DB75DFC7-A857-4632-A398-6969DDE26C0A"),
      IID_ROW(ICoreWebView2Profile, "79110AD3-CD5D-4373-8BC3-C60658F17A5F"),
      IID_ROW(ICoreWebView2Settings, "E562E4F0-D7FA-43AC-8D71-C05150499F00"),
      IID_ROW(ICoreWebView2Settings2, "EE9A0F68-F46C-4E32-AC23-EF8CAC224D2A"),
      IID_ROW(ICoreWebView2Settings3, "FDB5AB74-AF33-4854-84F0-0A631DEB5EBA"),
      IID_ROW(ICoreWebView2Settings4, "CB56846C-4168-4D53-B04F-03B6D6796FF2"),
      IID_ROW(ICoreWebView2Settings5, "183E7052-1D03-43A0-AB99-98E043B66B39"),
      IID_ROW(ICoreWebView2WebMessageReceivedEventArgs, "0F99A40C-E962-4207-9E92-E3D542EFF849"),
      IID_ROW(ICoreWebView2WebResourceRequestedEventArgs, "453E667F-12C7-49D4-BE6D-DDBE7956F57A"),
      IID_ROW(ICoreWebView2WebResourceRequest, "97055CD4-512C-4264-8B5F-E3F446CEA6A5"),
      IID_ROW(ICoreWebView2HttpRequestHeaders, "E86CAC0E-5523-465C-B536-8FB9FC8C8C60"),
      IID_ROW(ICoreWebView2HttpHeadersCollectionIterator, "0702FC30-F43B-47BB-AB52-A42CB552AD9F"),
      IID_ROW(ICoreWebView2WebResourceResponse, "AAFCC94F-FA27-48FD-97DF-830EF75AAEC9"),
      IID_ROW(ICoreWebView2NewWindowRequestedEventArgs, "34ACB11C-FC37-4418-9132-F9C21D1EAFB9"),
      IID_ROW(ICoreWebView2NavigationCompletedEventArgs, "30D68B7D-20D9-4752-A9CA-EC8448FBB5C1"),
      IID_ROW(ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler, "4E8A3389-C9D8-4BD2-B6B5-124FEE6CC14D"),
      IID_ROW(ICoreWebView2CreateCoreWebView2ControllerCompletedHandler, "6C4819F3-C9B7-4260-8127-C9F5BDE7F68C"),
      IID_ROW(ICoreWebView2WebMessageReceivedEventHandler, "57213F19-00E6-49FA-8E07-898EA01ECBD2"),
      IID_ROW(ICoreWebView2WebResourceRequestedEventHandler, "AB00B74C-15F1-4646-80E8-E76341D25D71"),
      IID_ROW(ICoreWebView2NewWindowRequestedEventHandler, "D4C185FE-C81C-4989-97AF-2D3FA7AB5651"),
      IID_ROW(ICoreWebView2WindowCloseRequestedEventHandler, "5C19E9E0-092F-486B-AFFA-CA8231913039"),
      IID_ROW(ICoreWebView2NavigationCompletedEventHandler, "D33A35BF-1C49-4F98-93AB-006E0533FE1C"),
      IID_ROW(ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler,
              "B99369F3-9B11-47B5-BC6F-8E7895FCEA17"),
      IID_ROW(ICoreWebView2ExecuteScriptCompletedHandler, "49511172-CC67-4BCA-9923-137112F4C4CC"),
      IID_ROW(ICoreWebView2NavigationStartingEventArgs, "5B495469-E119-438A-9B18-7604F25F2E49"),
      IID_ROW(ICoreWebView2NavigationStartingEventHandler, "9ADBE429-F36D-432B-9DDC-F8881FBD76E3"),
      IID_ROW(ICoreWebView2Deferral, "C10E7F7B-B585-46F0-A623-8BEFBF3E4EE0"),
      IID_ROW(ICoreWebView2DownloadOperation, "3D6B6CF2-AFE1-44C7-A995-C65117714336"),
      IID_ROW(ICoreWebView2DownloadStartingEventArgs, "E99BBE21-43E9-4544-A732-282764EAFA60"),
      IID_ROW(ICoreWebView2DownloadStartingEventHandler, "EFEDC989-C396-41CA-83F7-07F845A55724"),
  };
#undef IID_ROW
  for (const Row& row : rows) EXPECT_EQ(iidText(row.declared), row.expected) << row.name;
}

TEST(WebView2Declarations, EnumerationsAndStructuresMatchTheRuntime) {
  // The runtime reads these as 32-bit values and a 4-byte, 8-byte structure.
  static_assert(sizeof(COREWEBVIEW2_WEB_RESOURCE_CONTEXT) == 4 && sizeof(COREWEBVIEW2_BOUNDS_MODE) == 4 &&
                sizeof(COREWEBVIEW2_PREFERRED_COLOR_SCHEME) == 4 && sizeof(COREWEBVIEW2_MOVE_FOCUS_REASON) == 4 &&
                sizeof(COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS) == 4 && sizeof(COREWEBVIEW2_DOWNLOAD_STATE) == 4);
  static_assert(sizeof(COREWEBVIEW2_COLOR) == 4 && offsetof(COREWEBVIEW2_COLOR, A) == 0 &&
                offsetof(COREWEBVIEW2_COLOR, R) == 1 && offsetof(COREWEBVIEW2_COLOR, G) == 2 &&
                offsetof(COREWEBVIEW2_COLOR, B) == 3);
  static_assert(sizeof(EventRegistrationToken) == 8);

  struct Row {
    const char* name;
    long long declared;
    long long expected;
  };
  const Row rows[] = {
      {"WEB_RESOURCE_CONTEXT_ALL", COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL, 0},
      {"WEB_RESOURCE_CONTEXT_DOCUMENT", COREWEBVIEW2_WEB_RESOURCE_CONTEXT_DOCUMENT, 1},
      {"WEB_RESOURCE_CONTEXT_FETCH", COREWEBVIEW2_WEB_RESOURCE_CONTEXT_FETCH, 8},
      {"WEB_RESOURCE_CONTEXT_OTHER", COREWEBVIEW2_WEB_RESOURCE_CONTEXT_OTHER, 16},
      {"MOVE_FOCUS_REASON_PROGRAMMATIC", COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC, 0},
      {"MOVE_FOCUS_REASON_NEXT", COREWEBVIEW2_MOVE_FOCUS_REASON_NEXT, 1},
      {"MOVE_FOCUS_REASON_PREVIOUS", COREWEBVIEW2_MOVE_FOCUS_REASON_PREVIOUS, 2},
      {"PREFERRED_COLOR_SCHEME_AUTO", COREWEBVIEW2_PREFERRED_COLOR_SCHEME_AUTO, 0},
      {"PREFERRED_COLOR_SCHEME_LIGHT", COREWEBVIEW2_PREFERRED_COLOR_SCHEME_LIGHT, 1},
      {"PREFERRED_COLOR_SCHEME_DARK", COREWEBVIEW2_PREFERRED_COLOR_SCHEME_DARK, 2},
      {"BOUNDS_MODE_USE_RAW_PIXELS", COREWEBVIEW2_BOUNDS_MODE_USE_RAW_PIXELS, 0},
      {"BOUNDS_MODE_USE_RASTERIZATION_SCALE", COREWEBVIEW2_BOUNDS_MODE_USE_RASTERIZATION_SCALE, 1},
      {"WEB_RESOURCE_REQUEST_SOURCE_KINDS_NONE", COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS_NONE, 0},
      {"WEB_RESOURCE_REQUEST_SOURCE_KINDS_DOCUMENT", COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS_DOCUMENT, 1},
      {"WEB_RESOURCE_REQUEST_SOURCE_KINDS_SHARED_WORKER", COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS_SHARED_WORKER, 2},
      {"WEB_RESOURCE_REQUEST_SOURCE_KINDS_SERVICE_WORKER", COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS_SERVICE_WORKER,
       4},
      {"WEB_RESOURCE_REQUEST_SOURCE_KINDS_ALL", COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS_ALL, 0xffffffff},
  };
  for (const Row& row : rows) EXPECT_EQ(row.declared, row.expected) << row.name;
}

// An options object as the shell will write one, called the way the runtime
// calls it: through the raw vtable, slot by number, `this` first.
class RecordingOptions final : public ICoreWebView2EnvironmentOptions {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
    if (riid == __uuidof(IUnknown) || riid == ICoreWebView2EnvironmentOptions::iid) {
      *object = static_cast<ICoreWebView2EnvironmentOptions*>(this);
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return 1; }
  ULONG STDMETHODCALLTYPE Release() override { return 1; }
  HRESULT STDMETHODCALLTYPE get_AdditionalBrowserArguments(LPWSTR* value) override { return copyOut(arguments, value); }
  HRESULT STDMETHODCALLTYPE put_AdditionalBrowserArguments(LPCWSTR value) override { return store(arguments, value); }
  HRESULT STDMETHODCALLTYPE get_Language(LPWSTR* value) override { return copyOut(language, value); }
  HRESULT STDMETHODCALLTYPE put_Language(LPCWSTR value) override { return store(language, value); }
  HRESULT STDMETHODCALLTYPE get_TargetCompatibleBrowserVersion(LPWSTR* value) override {
    return copyOut(version, value);
  }
  HRESULT STDMETHODCALLTYPE put_TargetCompatibleBrowserVersion(LPCWSTR value) override { return store(version, value); }
  HRESULT STDMETHODCALLTYPE get_AllowSingleSignOnUsingOSPrimaryAccount(BOOL* allow) override {
    *allow = singleSignOn;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_AllowSingleSignOnUsingOSPrimaryAccount(BOOL allow) override {
    singleSignOn = allow;
    return S_OK;
  }

  std::wstring arguments, language, version;
  BOOL singleSignOn = FALSE;

 private:
  static HRESULT store(std::wstring& field, LPCWSTR value) {
    field = value;
    return S_OK;
  }
  static HRESULT copyOut(const std::wstring& field, LPWSTR* value) {
    std::size_t bytes = (field.size() + 1) * sizeof(wchar_t);
    *value = static_cast<LPWSTR>(CoTaskMemAlloc(bytes));
    if (*value == nullptr) return E_OUTOFMEMORY;
    std::memcpy(*value, field.c_str(), bytes);
    return S_OK;
  }
};

// The function in `slot` of the object's vtable, as a plain function taking
// the object first (how the runtime, written in C++ by another compiler, sees it).
template <class Function>
Function vtableEntry(IUnknown* object, std::size_t slot) {
  void** vtable;
  std::memcpy(&vtable, object, sizeof vtable);
  Function function;
  std::memcpy(&function, &vtable[slot], sizeof function);
  return function;
}

// The interfaces of engine recovery and of the early background colour:
// slots, IIDs and the failure kinds, from the same facts as the tables above.
TEST(WebView2Declarations, ProcessFailureAndControllerOptionInterfacesMatchTheRuntime) {
  const SlotRow rows[] = {
      KORVEL_CALLED(ICoreWebView2ProcessFailedEventArgs, get_ProcessFailedKind, 3,
                    HRESULT(COREWEBVIEW2_PROCESS_FAILED_KIND*)),
      KORVEL_CALLED(ICoreWebView2ProcessFailedEventHandler, Invoke, 3,
                    HRESULT(ICoreWebView2*, ICoreWebView2ProcessFailedEventArgs*)),
      KORVEL_CALLED(ICoreWebView2, add_ProcessFailed, 25,
                    HRESULT(ICoreWebView2ProcessFailedEventHandler*, EventRegistrationToken*)),
      KORVEL_CALLED(ICoreWebView2, Reload, 31, HRESULT()),
      KORVEL_SLOT(ICoreWebView2ControllerOptions, get_ProfileName, 3),
      KORVEL_SLOT(ICoreWebView2ControllerOptions, put_ProfileName, 4),
      KORVEL_SLOT(ICoreWebView2ControllerOptions, get_IsInPrivateModeEnabled, 5),
      KORVEL_SLOT(ICoreWebView2ControllerOptions, put_IsInPrivateModeEnabled, 6),
      KORVEL_SLOT(ICoreWebView2ControllerOptions2, get_ScriptLocale, 7),
      KORVEL_SLOT(ICoreWebView2ControllerOptions2, put_ScriptLocale, 8),
      KORVEL_SLOT(ICoreWebView2ControllerOptions3, get_DefaultBackgroundColor, 9),
      KORVEL_CALLED(ICoreWebView2ControllerOptions3, put_DefaultBackgroundColor, 10, HRESULT(COREWEBVIEW2_COLOR)),
      KORVEL_SLOT(ICoreWebView2Environment10, unused_CreateWebResourceRequest, 8),
      KORVEL_SLOT(ICoreWebView2Environment10, unused_add_BrowserProcessExited, 12),
      KORVEL_SLOT(ICoreWebView2Environment10, unused_get_UserDataFolder, 15),
      KORVEL_SLOT(ICoreWebView2Environment10, unused_CreateContextMenuItem, 19),
      KORVEL_CALLED(ICoreWebView2Environment10, CreateCoreWebView2ControllerOptions, 20,
                    HRESULT(ICoreWebView2ControllerOptions**)),
      KORVEL_CALLED(ICoreWebView2Environment10, CreateCoreWebView2ControllerWithOptions, 21,
                    HRESULT(HWND, ICoreWebView2ControllerOptions*,
                            ICoreWebView2CreateCoreWebView2ControllerCompletedHandler*)),
  };
  korvel::testing::win32::expectSlots(rows);

  struct Iid {
    const char* name;
    GUID declared;
    const char* expected;
  };
  const Iid iids[] = {
      {"ProcessFailedEventArgs", ICoreWebView2ProcessFailedEventArgs::iid, "8155A9A4-1474-4A86-8CAE-151B0FA6B8CA"},
      {"ProcessFailedEventHandler", ICoreWebView2ProcessFailedEventHandler::iid,
       "79E0AEA4-990B-42D9-AA1D-0FCC2E5BC7F1"},
      {"ControllerOptions", ICoreWebView2ControllerOptions::iid, "12AAE616-8CCB-44EC-BCB3-EB1831881635"},
      {"ControllerOptions2", ICoreWebView2ControllerOptions2::iid, "06C991D8-9E7E-11ED-A8FC-0242AC120002"},
      {"ControllerOptions3", ICoreWebView2ControllerOptions3::iid, "B32B191A-8998-57CA-B7CB-E04617E4CE4A"},
      {"Environment10", ICoreWebView2Environment10::iid, "EE0EB9DF-6F12-46CE-B53F-3F47B9C928E0"},
  };
  for (const Iid& row : iids) EXPECT_EQ(iidText(row.declared), row.expected) << row.name;

  static_assert(sizeof(COREWEBVIEW2_PROCESS_FAILED_KIND) == 4);
  EXPECT_EQ(COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED, 0);
  EXPECT_EQ(COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED, 1);
  EXPECT_EQ(COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_UNRESPONSIVE, 2);
  EXPECT_EQ(COREWEBVIEW2_PROCESS_FAILED_KIND_FRAME_RENDER_PROCESS_EXITED, 3);
  EXPECT_EQ(COREWEBVIEW2_PROCESS_FAILED_KIND_UNKNOWN_PROCESS_EXITED, 9);
}

TEST(WebView2Declarations, RuntimeCallsReachOurOptionsByPlainSlotNumbers) {
  using PutString = HRESULT(STDMETHODCALLTYPE*)(IUnknown*, LPCWSTR);
  using GetString = HRESULT(STDMETHODCALLTYPE*)(IUnknown*, LPWSTR*);
  using PutBool = HRESULT(STDMETHODCALLTYPE*)(IUnknown*, BOOL);
  using GetBool = HRESULT(STDMETHODCALLTYPE*)(IUnknown*, BOOL*);
  RecordingOptions options;
  IUnknown* object = &options;

  struct Row {
    std::size_t put, get;
    std::wstring RecordingOptions::*field;
    const wchar_t* value;
  };
  const Row rows[] = {
      {4, 3, &RecordingOptions::arguments, L"--disable-features=msSmartScreenProtection"},
      {6, 5, &RecordingOptions::language, L"de-CH"},
      {8, 7, &RecordingOptions::version, L"120.0.2210.55"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.put);
    ASSERT_EQ(vtableEntry<PutString>(object, row.put)(object, row.value), S_OK);
    EXPECT_EQ(options.*row.field, row.value);
    LPWSTR out = nullptr;
    ASSERT_EQ(vtableEntry<GetString>(object, row.get)(object, &out), S_OK);
    EXPECT_STREQ(out, row.value);
    CoTaskMemFree(out);
  }

  ASSERT_EQ(vtableEntry<PutBool>(object, 10)(object, TRUE), S_OK);
  BOOL allow = FALSE;
  ASSERT_EQ(vtableEntry<GetBool>(object, 9)(object, &allow), S_OK);
  EXPECT_TRUE(allow);

  // And the runtime's QueryInterface for the options finds them.
  void* found = nullptr;
  using Query = HRESULT(STDMETHODCALLTYPE*)(IUnknown*, REFIID, void**);
  EXPECT_EQ(vtableEntry<Query>(object, 0)(object, ICoreWebView2EnvironmentOptions::iid, &found), S_OK);
  EXPECT_EQ(found, static_cast<ICoreWebView2EnvironmentOptions*>(&options));
}

}  // namespace
}  // namespace korvel::platform::windows_backend::wv2
