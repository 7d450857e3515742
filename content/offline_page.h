#pragma once
// The page a window shows in place of a top-level document that could not be
// reached over the network: the product's own, dark like the window, with the
// reason in plain words, a "Try again" button, and retries by itself when the
// system reports the network back and after a growing pause.
//
// It is a plain document with no origin of ours: it gets no bridge and calls
// nothing; retrying is an ordinary navigation to the address that failed.

#include <string>
#include <string_view>

#include "platform/window_system.h"

namespace korvel::content {

// What the user reads about why the service could not be reached.
std::string_view networkFailureText(platform::NetworkFailure why);

// Seconds before the automatic retry after `failures` failures in a row
// (1 for the first): 5, 10, 20, ... at most 300.
int retryDelaySeconds(int failures);

// The page for `failedUrl`, which failed `failures` times in a row.
std::string offlinePage(std::string_view productName, std::string_view failedUrl, platform::NetworkFailure why,
                        int failures);

// The page a window shows when its web engine stopped and could not be
// brought back by itself: the same page, saying that the engine stopped, with
// "Try again" (a new load of `url`) and no retry by itself.
std::string engineStoppedPage(std::string_view productName, std::string_view url);
// Its heading, and what it says about the engine.
std::string engineStoppedHeading(std::string_view productName);
std::string engineStoppedText(std::string_view productName);
// The retry button's label, on every page here and on the window's own stopped state.
inline constexpr std::string_view kTryAgain = "Try again";

}  // namespace korvel::content
