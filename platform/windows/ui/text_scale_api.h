#pragma once
// Our own declarations of the Windows Runtime interfaces the shell reads the
// user's text size through: Windows.UI.ViewManagement.UISettings, its
// TextScaleFactor property and TextScaleFactorChanged event
// (https://learn.microsoft.com/uwp/api/windows.ui.viewmanagement.uisettings.textscalefactor,
// https://learn.microsoft.com/uwp/api/windows.ui.viewmanagement.uisettings.textscalefactorchanged).
//
// As in winrt_toast_api.h: a Windows Runtime interface derives from
// IInspectable (IUnknown's three methods, then GetIids, GetRuntimeClassName,
// GetTrustLevel), so its own first method sits in slot 6; a delegate derives
// from IUnknown only, so its Invoke sits in slot 3. The reference pages list
// an interface's members alphabetically and give no IIDs; the IIDs and the
// order of IUISettings2's methods are those of the Windows SDK's generated
// windows.ui.viewmanagement.h, read for those facts only. The delegate's IID
// is not written anywhere as such: the Windows Runtime derives the IID of
// TypedEventHandler<UISettings, IInspectable> from the instance's type
// signature, a name-based UUID over "pinterface({TypedEventHandler's IID};
// rc(Windows.UI.ViewManagement.UISettings;{IUISettings' IID});cinterface(IInspectable))"
// (https://learn.microsoft.com/uwp/winrt-cref/winrt-type-system).
// tests/platform/windows/text_scale_test.cpp derives it again from that
// signature and checks the slots.

#include <windows.h>
#include <eventtoken.h>  // EventRegistrationToken, as the Windows SDK defines it
#include <inspectable.h>
#include <unknwn.h>

namespace korvel::platform::windows_backend::winrt {

// Activated without arguments (RoActivateInstance). One object answers
// IUISettings (its default interface) and, from Windows 10 on, IUISettings2.
inline constexpr wchar_t kUISettingsClass[] = L"Windows.UI.ViewManagement.UISettings";

// Windows.UI.ViewManagement.IUISettings, UISettings' default interface: the
// sender of its events. None of its methods are called.
struct IUISettings : IInspectable {
  static constexpr GUID iid{0x85361600, 0x1c63, 0x4627, {0xbc, 0xb1, 0x3a, 0x89, 0xe0, 0xbc, 0x9c, 0x55}};
};

// Windows.Foundation.TypedEventHandler<UISettings, IInspectable>: what
// TextScaleFactorChanged calls. Its arguments carry nothing (the new factor is
// read from the settings).
struct IUISettingsEventHandler : IUnknown {
  static constexpr GUID iid{0x2dbdba9d, 0x20da, 0x519d, {0x90, 0x78, 0x09, 0xf8, 0x35, 0xbc, 0x5b, 0xc7}};
  virtual HRESULT STDMETHODCALLTYPE Invoke(IUISettings* sender, IInspectable* args) = 0;
};

// Windows.UI.ViewManagement.IUISettings2: the text size, a factor from 1 to
// 2.25, and the event raised when the user changes it.
struct IUISettings2 : IInspectable {
  static constexpr GUID iid{0xbad82401, 0x2721, 0x44f9, {0xbb, 0x91, 0x2b, 0xb2, 0x28, 0xbe, 0x44, 0x2f}};
  virtual HRESULT STDMETHODCALLTYPE get_TextScaleFactor(DOUBLE* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE add_TextScaleFactorChanged(IUISettingsEventHandler* handler,
                                                               EventRegistrationToken* cookie) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_TextScaleFactorChanged(EventRegistrationToken cookie) = 0;
};

}  // namespace korvel::platform::windows_backend::winrt
