#pragma once
// Commands answered on the UI thread (window queries, dialogs, the clipboard,
// hot keys): the command hands its work to the UI thread and no worker waits
// for the answer.

#include <string_view>

#include "bridge/command_module.h"
#include "platform/main_thread.h"

namespace korvel::commands {

// The UI thread takes no more work (its loop has ended).
inline constexpr std::string_view kUiUnreachable = "runtime error: failed to send message to the webview";
// The UI thread dropped the work without answering (its loop ended meanwhile).
inline constexpr std::string_view kUiNoAnswer = "runtime error: failed to receive message from webview";

// Work on the UI thread that answers through the completion, at once or later
// (a dialog answers when the user closes it).
using UiWork = base::UniqueFunction<void(bridge::Completion)>;

// A command whose `work` runs on `ui`. The command is answered exactly once:
// by the work, or with one of the texts above when the work never runs or
// drops its completion unanswered.
bridge::CommandTask onUiThread(platform::MainThread& ui, UiWork work);

}  // namespace korvel::commands
