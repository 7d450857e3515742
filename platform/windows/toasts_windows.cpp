#include "platform/windows/toasts_windows.h"

#include <roapi.h>

#include <string>

#include "platform/windows/com_object.h"
#include "platform/windows/win_text.h"
#include "platform/windows/winrt_activation.h"
#include "platform/windows/winrt_toast_api.h"

namespace korvel::platform::windows_backend {

namespace {

class WinRtToasts final : public Toasts {
 public:
  explicit WinRtToasts(std::shared_ptr<const WinRtActivation> activation) : activation_(std::move(activation)) {}

  // On a worker thread: the thread enters the multithreaded apartment for the
  // call. Every failure (no such classes, a document the system refuses, an
  // identity it does not know, toasts turned off) shows nothing.
  void show(const ToastPlan& toast) override {
    const HRESULT entered = RoInitialize(RO_INIT_MULTITHREADED);
    post(toast);
    if (SUCCEEDED(entered)) RoUninitialize();
    Sleep(10);  // the notifier hands the toast over before the task ends
  }

 private:
  void post(const ToastPlan& toast) const {
    using namespace winrt;
    auto document = toWide(toast.document);
    auto identity = toWide(toast.identity);
    if (!document || !identity) return;

    Ref<IInspectable> instance;
    if (FAILED(activation_->activateInstance(kXmlDocumentClass, instance.put())) || !instance) return;
    Ref<IXmlDocumentIO> io;
    Ref<IXmlDocument> xml;
    if (FAILED(queryInterface(instance.get(), io.put())) || FAILED(queryInterface(instance.get(), xml.put()))) return;
    RuntimeString text(*document);
    if (text.failed() || FAILED(io->LoadXml(text.get()))) return;

    Ref<IToastNotificationFactory> factory;
    Ref<IToastNotification> notification;
    if (FAILED(activation_->activationFactory(kToastNotificationClass, IToastNotificationFactory::iid,
                                              reinterpret_cast<void**>(factory.put()))) ||
        !factory || FAILED(factory->CreateToastNotification(xml.get(), notification.put())) || !notification)
      return;

    Ref<IToastNotificationManagerStatics> manager;
    Ref<IToastNotifier> notifier;
    RuntimeString id(*identity);
    if (id.failed() ||
        FAILED(activation_->activationFactory(kToastNotificationManagerClass, IToastNotificationManagerStatics::iid,
                                              reinterpret_cast<void**>(manager.put()))) ||
        !manager || FAILED(manager->CreateToastNotifierWithId(id.get(), notifier.put())) || !notifier)
      return;
    notifier->Show(notification.get());
  }

  std::shared_ptr<const WinRtActivation> activation_;
};

}  // namespace

std::shared_ptr<Toasts> createWinRtToasts(std::shared_ptr<const WinRtActivation> activation) {
  return std::make_shared<WinRtToasts>(std::move(activation));
}

std::shared_ptr<Toasts> createWinRtToasts() { return createWinRtToasts(systemWinRtActivation()); }

}  // namespace korvel::platform::windows_backend
