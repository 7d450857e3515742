#pragma once
// Our own declarations of the Windows Runtime interfaces the shell needs to
// show a toast notification: an XML document loaded from text, a toast made
// from it, and the notifier of our application identity that shows it. What
// the classes do comes from Microsoft's reference pages under
// https://learn.microsoft.com/uwp/api/ (Windows.UI.Notifications.ToastNotificationManager,
// Windows.UI.Notifications.ToastNotification, Windows.UI.Notifications.ToastNotifier,
// Windows.Data.Xml.Dom.XmlDocument).
//
// A Windows Runtime interface is a COM interface deriving from IInspectable:
// IUnknown's three methods, then IInspectable's three (GetIids,
// GetRuntimeClassName, GetTrustLevel), so an interface's own first method sits
// in slot 6. The reference pages give neither the interfaces' IIDs nor the
// order of their methods (they are exclusive to their classes and listed
// alphabetically), so those come from the Windows SDK's generated headers
// windows.ui.notifications.h and windows.data.xml.dom.h, read for those facts
// only: the IIDs, the methods in their vtable order and their parameter
// types. Each interface holds every method up to the last one the shell
// calls. tests/platform/windows/winrt_toast_api_test.cpp keeps a table of
// (interface, method, slot) and (interface, IID) taken from those facts and
// checks it against these declarations.
//
// IInspectable, HSTRING and TrustLevel are mingw-w64's own (<inspectable.h>,
// <hstring.h>). Making and freeing an HSTRING (WindowsCreateString,
// WindowsDeleteString) and reaching a class (RoInitialize,
// RoGetActivationFactory, RoActivateInstance) are system functions, declared
// by mingw-w64 in <winstring.h> and <roapi.h>; they are not declared here.
//
// Each interface carries its IID as `static constexpr GUID iid`, as in
// webview2_api.h; `queryInterface` below uses it. Interfaces are plain
// abstract structs with no virtual destructor (one would take a slot); objects
// are released through Release only.

#include <windows.h>
#include <inspectable.h>
#include <unknwn.h>

namespace korvel::platform::windows_backend::winrt {

// --- Runtime class names ----------------------------------------------------
// The names RoGetActivationFactory and RoActivateInstance take (as HSTRINGs).

// Static methods only: its activation factory answers IToastNotificationManagerStatics.
inline constexpr wchar_t kToastNotificationManagerClass[] = L"Windows.UI.Notifications.ToastNotificationManager";
// Made from an XML document through its factory, IToastNotificationFactory.
inline constexpr wchar_t kToastNotificationClass[] = L"Windows.UI.Notifications.ToastNotification";
// Activated without arguments (RoActivateInstance); loads text through IXmlDocumentIO.
inline constexpr wchar_t kXmlDocumentClass[] = L"Windows.Data.Xml.Dom.XmlDocument";

// --- Interfaces -------------------------------------------------------------

// Declared below; named here because the interfaces refer to each other.
struct IToastNotification;
struct IToastNotifier;
struct IXmlDocument;

// Windows.Data.Xml.Dom.IXmlDocument, the document's default interface. The
// shell only passes it on, so none of its methods are declared.
struct IXmlDocument : IInspectable {
  static constexpr GUID iid{0xf7f3a506, 0x1e87, 0x42d6, {0xbc, 0xfb, 0xb8, 0xc8, 0x09, 0xfa, 0x54, 0x94}};
};

// Windows.Data.Xml.Dom.IXmlDocumentIO, on the same object: loads the document
// from XML text.
struct IXmlDocumentIO : IInspectable {
  static constexpr GUID iid{0x6cd0e74e, 0xee65, 0x4489, {0x9e, 0xbf, 0xca, 0x43, 0xe8, 0x7b, 0xa6, 0x37}};
  virtual HRESULT STDMETHODCALLTYPE LoadXml(HSTRING xml) = 0;
};

// Windows.UI.Notifications.IToastNotification, the toast's default interface.
// The shell only hands it to the notifier, so none of its methods are declared.
struct IToastNotification : IInspectable {
  static constexpr GUID iid{0x997e2675, 0x059e, 0x4e60, {0x8b, 0x06, 0x17, 0x60, 0x91, 0x7c, 0x8b, 0x80}};
};

// Windows.UI.Notifications.IToastNotificationFactory, the ToastNotification
// class's activation factory: a toast from a loaded XML document.
struct IToastNotificationFactory : IInspectable {
  static constexpr GUID iid{0x04124b20, 0x82c6, 0x4229, {0xb1, 0x09, 0xfd, 0x9e, 0xd4, 0x66, 0x2b, 0x53}};
  virtual HRESULT STDMETHODCALLTYPE CreateToastNotification(IXmlDocument* content, IToastNotification** value) = 0;
};

// Windows.UI.Notifications.IToastNotificationManagerStatics, the
// ToastNotificationManager class's static methods. A desktop program has no
// package identity, so it asks for the notifier of its own application
// identifier.
struct IToastNotificationManagerStatics : IInspectable {
  static constexpr GUID iid{0x50ac103f, 0xd235, 0x4598, {0xbb, 0xef, 0x98, 0xfe, 0x4d, 0x1a, 0x3a, 0xd4}};
  virtual HRESULT STDMETHODCALLTYPE CreateToastNotifier(IToastNotifier** result) = 0;
  virtual HRESULT STDMETHODCALLTYPE CreateToastNotifierWithId(HSTRING applicationId, IToastNotifier** result) = 0;
};

// Windows.UI.Notifications.IToastNotifier: shows a toast.
struct IToastNotifier : IInspectable {
  static constexpr GUID iid{0x75927b93, 0x03f3, 0x41ec, {0x91, 0xd3, 0x6e, 0x5b, 0xac, 0x1b, 0x38, 0xe7}};
  virtual HRESULT STDMETHODCALLTYPE Show(IToastNotification* notification) = 0;
};

// QueryInterface for one of the interfaces above, by its own IID.
template <class Interface>
HRESULT queryInterface(IUnknown* from, Interface** to) {
  return from->QueryInterface(Interface::iid, reinterpret_cast<void**>(to));
}

}  // namespace korvel::platform::windows_backend::winrt
