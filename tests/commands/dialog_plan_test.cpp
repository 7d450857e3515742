// The dialogs worked out from requests: folders, names, types, option bits,
// captions, icons, buttons and what each closing button answers.
#include "commands/dialog_plan.h"

#include <gtest/gtest.h>

#include <set>

namespace korvel::commands::dialog {
namespace {

using base::Json;

// Folders that exist in these cases; everything else is a file or nothing.
const std::set<std::string, std::less<>> kFolders = {"C:\\Users\\Public", "\\\\?\\C:\\data"};
bool isFolder(std::string_view p) { return kFolders.contains(p); }

struct FileCase {
  const char* what;
  const char* request;  // OpenDialogOptions, or SaveDialogOptions when `save`
  bool save;
  FileDialogMode mode;
  std::optional<std::uint32_t> options;
  std::optional<std::string> folder, name, defaultExtension;
  std::vector<std::string> patterns;
};

TEST(DialogPlan, FileDialogsFromTheirRequests) {
  using M = FileDialogMode;
  const FileCase cases[] = {
      {"no options", "{}", false, M::OpenFile, {}, {}, {}, {}, {}},
      {"a file in an existing folder", R"({"defaultPath":"C:\\Users\\Public\\Documents\\report.pdf"})", false,
       M::OpenFile, {}, "C:\\Users\\Public\\Documents", "report.pdf", {}, {}},
      {"an existing folder", R"({"defaultPath":"C:\\Users\\Public"})", false, M::OpenFile, {}, "C:\\Users\\Public", {},
       {}, {}},
      {"a bare name", R"({"defaultPath":"report.pdf"})", false, M::OpenFile, {}, {}, "report.pdf", {}, {}},
      {"a root", R"({"defaultPath":"C:\\"})", false, M::OpenFile, {}, "C:\\", {}, {}, {}},
      {"a path ending in ..", R"({"defaultPath":"C:\\a\\.."})", false, M::OpenFile, {}, "C:\\a\\..", {}, {}, {}},
      {"a verbatim file path", R"({"defaultPath":"\\\\?\\C:\\data\\x.txt"})", false, M::OpenFile, {}, "C:\\data",
       "x.txt", {}, {}},
      {"a verbatim folder", R"({"defaultPath":"\\\\?\\C:\\data"})", false, M::OpenFile, {}, "C:\\data", {}, {}, {}},
      {"two filters", R"({"filters":[{"name":"Images","extensions":["png","jpg"]},{"name":"All","extensions":["*"]}]})",
       false, M::OpenFile, {}, {}, {}, "png", {"*.png;*.jpg", "*.*"}},
      {"a first filter without extensions", R"({"filters":[{"name":"None","extensions":[]},{"name":"T","extensions":["txt"]}]})",
       false, M::OpenFile, {}, {}, {}, {}, {"", "*.txt"}},
      {"several files", R"({"multiple":true,"title":"Pick"})", false, M::OpenFiles, 0x200, {}, {}, {}, {}},
      {"one folder, filters and name ignored",
       R"({"directory":true,"filters":[{"name":"T","extensions":["txt"]}],"defaultPath":"C:\\Users\\Public\\x.txt"})",
       false, M::OpenFolder, 0x20, "C:\\Users\\Public", {}, {}, {}},
      {"several folders", R"({"directory":true,"multiple":true})", false, M::OpenFolders, 0x220, {}, {}, {}, {}},
      {"save", R"({"defaultPath":"C:\\Users\\Public\\out.csv","filters":[{"name":"CSV","extensions":["csv"]}]})", true,
       M::Save, {}, "C:\\Users\\Public", "out.csv", "csv", {"*.csv"}},
  };
  for (const auto& c : cases) {
    Json request = Json::parse(c.request);
    FileDialogPlan plan;
    if (c.save) {
      auto o = readSaveOptions(request);
      ASSERT_TRUE(o) << c.what << ": " << o.error();
      plan = planSave(*o, isFolder);
    } else {
      auto o = readOpenOptions(request);
      ASSERT_TRUE(o) << c.what << ": " << o.error();
      plan = planOpen(*o, isFolder);
    }
    EXPECT_EQ(plan.mode, c.mode) << c.what;
    EXPECT_EQ(plan.options, c.options) << c.what;
    EXPECT_EQ(plan.startFolder, c.folder) << c.what;
    EXPECT_EQ(plan.fileName, c.name) << c.what;
    EXPECT_EQ(plan.defaultExtension, c.defaultExtension) << c.what;
    std::vector<std::string> patterns;
    for (const auto& t : plan.fileTypes) patterns.push_back(t.pattern);
    EXPECT_EQ(patterns, c.patterns) << c.what;
  }
  // Shares and devices are never looked at: the dialog starts where it would without a path.
  for (const char* path : {R"(\\host@SSL\s\x)", R"(//host/s/report.pdf)", R"(\\?\UNC\host\s\x.txt)",
                           R"(\\.\pipe\x)", R"(\\?\GLOBALROOT\Device\Mup\host\s)", R"(\??\UNC\host\s\x)",
                           R"(C:\Users\Public\COM1)", R"(C:\Users\NUL.txt\x.txt)"}) {
    for (bool save : {false, true}) {
      int lookedAt = 0;
      auto touch = [&](std::string_view) { return ++lookedAt, false; };
      Json request = {{"defaultPath", path}};
      FileDialogPlan plan = save ? planSave(*readSaveOptions(request), touch) : planOpen(*readOpenOptions(request), touch);
      EXPECT_EQ(lookedAt, 0) << path;
      EXPECT_EQ(plan.startFolder, std::nullopt) << path;
      EXPECT_EQ(plan.fileName, std::nullopt) << path;
    }
  }

  auto titled = readOpenOptions(Json::parse(R"({"title":"Pick"})"));
  EXPECT_EQ(planOpen(*titled, isFolder).caption, "Pick");
  EXPECT_EQ(planOpen(*readOpenOptions(Json::parse("{}")), isFolder).caption, std::nullopt);
}

TEST(DialogPlan, MalformedOptionsAreRefusedBeforeAnyDialog) {
  const std::pair<const char*, const char*> cases[] = {
      {R"({"filters":null})", "invalid type: null, expected a sequence"},
      {R"({"multiple":null})", "invalid type: null, expected a boolean"},
      {R"({"filters":[{"extensions":["a"]}]})", "missing field `name`"},
      {R"({"filters":[{"name":"a"}]})", "missing field `extensions`"},
      {R"({"defaultPath":5})", "invalid type: integer `5`, expected a string"},
      {"[]", "invalid type: sequence, expected struct OpenDialogOptions"},
  };
  for (const auto& [request, text] : cases) {
    auto o = readOpenOptions(Json::parse(request));
    ASSERT_FALSE(o) << request;
    EXPECT_EQ(o.error(), text) << request;
  }
  // Null optional strings are absent ones.
  auto o = readOpenOptions(Json::parse(R"({"title":null,"defaultPath":null})"));
  ASSERT_TRUE(o);
  EXPECT_FALSE(o->title);
}

TEST(DialogPlan, MessageBoxesTheirCaptionIconButtonsAndAnswers) {
  using C = MessageCommand;
  using L = std::optional<std::vector<std::string>>;
  struct Case {
    C command;
    std::optional<std::string> title, type;
    L labels;
    std::string caption;
    MessageKind kind;
    ButtonSet set;
    std::uint32_t common;
    std::vector<std::pair<int, std::string>> buttons;
  };
  const Case cases[] = {
      {C::Message, {}, {}, {}, "Korvel", MessageKind::Info, ButtonSet::Ok, 0x1, {{1, "OK"}}},
      {C::Message, "Saved", "WARNING", {}, "Saved", MessageKind::Warning, ButtonSet::Ok, 0x1, {{1, "OK"}}},
      {C::Message, {}, "Error", L{{"Got it"}}, "Korvel", MessageKind::Error, ButtonSet::OkLabelled, 0,
       {{1000, "Got it"}}},
      {C::Ask, {}, "critical", {}, "Korvel", MessageKind::Info, ButtonSet::YesNo, 0x6, {{6, "Yes"}, {7, "No"}}},
      {C::Ask, {}, "", L{{"Keep", "Drop"}}, "Korvel", MessageKind::Info, ButtonSet::OkCancelLabelled, 0,
       {{1000, "Keep"}, {1001, "Drop"}}},
      {C::Confirm, {}, "info", {}, "Korvel", MessageKind::Info, ButtonSet::OkCancel, 0x9, {{1, "OK"}, {2, "Cancel"}}},
      {C::Confirm, {}, {}, L{{"Go", "Stay"}}, "Korvel", MessageKind::Info, ButtonSet::OkCancelLabelled, 0,
       {{1000, "Go"}, {1001, "Stay"}}},
  };
  for (const auto& c : cases) {
    auto plan = planMessageBox(c.command, "text", c.title, c.type, c.labels, "Korvel");
    EXPECT_EQ(plan.caption, c.caption);
    EXPECT_EQ(plan.text, "text");
    EXPECT_EQ(plan.kind, c.kind);
    EXPECT_EQ(plan.set, c.set);
    EXPECT_EQ(plan.commonButtons, c.common);
    EXPECT_EQ(plan.flags, 0x0008u);
    std::vector<std::pair<int, std::string>> buttons;
    for (const auto& b : plan.buttons()) buttons.emplace_back(b.id, b.label);
    EXPECT_EQ(buttons, c.buttons) << c.caption;
  }
  // OK, Yes and the first labelled button answer true; everything else, the
  // close box (no button at all) included, answers false.
  for (int id : {1, 6, 1000}) EXPECT_TRUE(answerOf(id)) << id;
  for (int id : {2, 7, 1001, 0, -4}) EXPECT_FALSE(answerOf(id)) << id;
}

}  // namespace
}  // namespace korvel::commands::dialog
