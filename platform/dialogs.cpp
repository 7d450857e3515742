#include "platform/dialogs.h"

namespace korvel::platform {

std::vector<MessageButton> MessageBoxPlan::buttons() const {
  switch (set) {
    case ButtonSet::Ok: return {{1, "OK"}};
    case ButtonSet::OkCancel: return {{1, "OK"}, {2, "Cancel"}};
    case ButtonSet::YesNo: return {{6, "Yes"}, {7, "No"}};
    case ButtonSet::OkLabelled:
    case ButtonSet::OkCancelLabelled: return customButtons;
  }
  return {};
}

}  // namespace korvel::platform
