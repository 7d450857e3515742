#include "platform/windows/ui/text_scale.h"

#include <cmath>
#include <utility>

#include "platform/windows/com_object.h"
#include "platform/windows/ui/text_scale_api.h"

namespace korvel::platform::windows_backend {

namespace {

using winrt::IUISettings;
using winrt::IUISettings2;
using winrt::IUISettingsEventHandler;

// TextScaleFactorChanged's handler. The event is raised on a thread of the
// system's, not the one that subscribed (Microsoft's WebView2 sample posts its
// handler's work to the UI thread for that reason), so the handler says it may
// be called from any apartment (IAgileObject,
// https://learn.microsoft.com/windows/win32/api/objidl/nn-objidl-iagileobject)
// and only passes the news on.
class ChangeHandler final : public ComObject<IUISettingsEventHandler, true> {
 public:
  explicit ChangeHandler(std::function<void()> changed) : changed_(std::move(changed)) {}
  HRESULT STDMETHODCALLTYPE Invoke(IUISettings*, IInspectable*) override {
    if (changed_) changed_();
    return S_OK;
  }

 private:
  std::function<void()> changed_;
};

// One handler added to the settings' event, removed when this goes.
class Registration final : public TextScaleSource::Subscription {
 public:
  Registration(Ref<IUISettings2> settings, EventRegistrationToken token)
      : settings_(std::move(settings)), token_(token) {}
  ~Registration() override { settings_->remove_TextScaleFactorChanged(token_); }

 private:
  Ref<IUISettings2> settings_;
  EventRegistrationToken token_;
};

class UiSettingsTextScale final : public TextScaleSource {
 public:
  explicit UiSettingsTextScale(const WinRtActivation& activation) {
    Ref<IInspectable> instance;
    if (FAILED(activation.activateInstance(winrt::kUISettingsClass, instance.put())) || !instance) return;
    // None on a system from before the text size.
    instance->QueryInterface(IUISettings2::iid, reinterpret_cast<void**>(settings_.put()));
  }

  double factor() const override {
    DOUBLE value = 1.0;
    if (!settings_ || FAILED(settings_->get_TextScaleFactor(&value))) return 1.0;
    return value;
  }

  std::unique_ptr<Subscription> subscribe(std::function<void()> changed) override {
    if (!settings_) return nullptr;
    Ref<IUISettingsEventHandler> handler(new ChangeHandler(std::move(changed)));
    EventRegistrationToken token{};
    // The settings keep a reference of their own until the handler is removed.
    if (FAILED(settings_->add_TextScaleFactorChanged(handler.get(), &token))) return nullptr;
    return std::make_unique<Registration>(settings_, token);
  }

 private:
  Ref<IUISettings2> settings_;
};

}  // namespace

std::shared_ptr<TextScaleSource> createUiSettingsTextScale(std::shared_ptr<const WinRtActivation> activation) {
  return std::make_shared<UiSettingsTextScale>(*activation);
}

std::shared_ptr<TextScaleSource> systemTextScale() { return createUiSettingsTextScale(systemWinRtActivation()); }

TextScaleFollower::TextScaleFollower(std::shared_ptr<TextScaleSource> source, std::function<void(double)> apply)
    : source_(std::move(source)), apply_(std::move(apply)) {
  if (source_ && ui_.window()) {  // without a queue the factor stays as it is at the start
    relay_->ui = &ui_;
    subscription_ = source_->subscribe([relay = relay_, this] {
      std::lock_guard lock(relay->mutex);
      // The task runs on the UI thread, from ui_'s queue, which is closed and
      // emptied before the follower goes.
      if (relay->ui) relay->ui->post([this] { refresh(); });
    });
  }
  // Read after subscribing, so that no change falls in between; one reported
  // meanwhile finds this factor and applies nothing.
  factor_ = read();
}

TextScaleFollower::~TextScaleFollower() {
  {
    // A handler still running on the system's thread posts nothing from now on.
    std::lock_guard lock(relay_->mutex);
    relay_->ui = nullptr;
  }
  // Nothing queued runs any more, even should removing the handler below
  // turn this thread's messages while it waits.
  ui_.close();
  subscription_.reset();
}

void TextScaleFollower::refresh() {
  const double now = read();
  if (now == factor_) return;
  factor_ = now;
  if (apply_) apply_(now);
}

// The source's factor, or the normal size for one that is not a size at all.
double TextScaleFollower::read() const {
  const double f = source_ ? source_->factor() : 1.0;
  return std::isfinite(f) && f > 0 ? f : 1.0;
}

}  // namespace korvel::platform::windows_backend
