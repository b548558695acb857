/*
 * Keeps one replaceable prompter for the process and creates it when it is first asked for. The Qt
 * one blocks in a modal loop until the user answers and maps the clicked button to an answer; the
 * scripted one records the prompt and answers from a fixed word. Callers use whichever is
 * installed through the same interface, so swapping it changes how a prompt is answered without
 * touching them.
 */
#include "kestrix/ui/shell/prompter.h"

#include <cstdlib>

#include <QDialog>
#include <QMessageBox>
#include <QPushButton>

#include "kestrix/common/log.h"
#include "kestrix/ui/shell/window_fit.h"

namespace {

std::unique_ptr<IPrompter>& Installed() {
  static std::unique_ptr<IPrompter> prompter;
  return prompter;
}

QMessageBox::Icon BoxIcon(PromptIcon icon) {
  switch (icon) {
    case PromptIcon::Information: return QMessageBox::Information;
    case PromptIcon::Warning: return QMessageBox::Warning;
    case PromptIcon::Question: return QMessageBox::Question;
    case PromptIcon::Error: return QMessageBox::Critical;
    case PromptIcon::None: break;
  }
  return QMessageBox::NoIcon;
}

}  // namespace

PromptAnswer QtPrompter::Message(QWidget* parent, const QString& caption, const QString& text, PromptButtons buttons,
                                 PromptIcon icon) {
  QMessageBox box(BoxIcon(icon), caption, text, QMessageBox::NoButton, parent);
  // Explicit texts: Qt's own buttons would read "Yes"/"No" without a Chinese translation.
  QPushButton* ok = nullptr;
  QPushButton* yes = nullptr;
  QPushButton* cancel = nullptr;
  switch (buttons) {
    case PromptButtons::Ok:
      ok = box.addButton(QStringLiteral("确定"), QMessageBox::AcceptRole);
      box.setEscapeButton(ok);
      break;
    case PromptButtons::YesNo:
      yes = box.addButton(QStringLiteral("是"), QMessageBox::YesRole);
      cancel = box.addButton(QStringLiteral("否"), QMessageBox::NoRole);
      // Esc and closing the window count as a click on this button, so dismissing a yes/no box
      // answers No.
      box.setEscapeButton(cancel);
      break;
    case PromptButtons::OkCancel:
      ok = box.addButton(QStringLiteral("确定"), QMessageBox::AcceptRole);
      cancel = box.addButton(QStringLiteral("取消"), QMessageBox::RejectRole);
      box.setEscapeButton(cancel);
      break;
  }
  FitMessageBox(box);
  box.exec();
  QAbstractButton* clicked = box.clickedButton();
  if (buttons == PromptButtons::Ok) return PromptAnswer::Ok;
  if (buttons == PromptButtons::YesNo) return clicked == yes ? PromptAnswer::Yes : PromptAnswer::No;
  return clicked == ok ? PromptAnswer::Ok : PromptAnswer::Cancel;
}

int QtPrompter::RunDialog(QDialog& dialog) { return dialog.exec(); }

ScriptedPrompter::ScriptedPrompter(std::string answer) : answer_(std::move(answer)) {}

// The comparison is exact and case-sensitive: "no" refuses, while "No", "yes" and an empty word
// accept.
bool ScriptedPrompter::Positive() const { return answer_ != "no" && answer_ != "cancel"; }

void ScriptedPrompter::Record(const QString& caption, const QString& text) {
  kxlog()->info("prompt: caption={}|text={}", caption.toStdString(), text.toStdString());
  prompts_.push_back({caption, text});
}

PromptAnswer ScriptedPrompter::Message(QWidget*, const QString& caption, const QString& text, PromptButtons buttons,
                                       PromptIcon) {
  Record(caption, text);
  switch (buttons) {
    case PromptButtons::Ok: return PromptAnswer::Ok;
    case PromptButtons::YesNo: return Positive() ? PromptAnswer::Yes : PromptAnswer::No;
    case PromptButtons::OkCancel: break;
  }
  return Positive() ? PromptAnswer::Ok : PromptAnswer::Cancel;
}

int ScriptedPrompter::RunDialog(QDialog& dialog) {
  Record(dialog.windowTitle(), QStringLiteral("<dialog>"));
  return Positive() ? QDialog::Accepted : QDialog::Rejected;
}

bool PrompterTestHooksBuilt() {
#ifdef KX_TEST_HOOKS
  return true;
#else
  return false;
#endif
}

std::unique_ptr<IPrompter> MakePrompter() {
#ifdef KX_TEST_HOOKS
  const char* env = std::getenv("KX_PROMPTS");
  const std::string prefix = "auto:";
  // rfind from position 0 can match at the start alone, so this is a prefix test: "auto:no" leaves
  // "no", while "manual" falls through to the Qt prompter.
  if (env && std::string(env).rfind(prefix, 0) == 0) {
    std::string answer = std::string(env).substr(prefix.size());
    kxlog()->warn("prompts are answered by KX_PROMPTS: {}", answer);
    return std::make_unique<ScriptedPrompter>(std::move(answer));
  }
#endif
  return std::make_unique<QtPrompter>();
}

IPrompter& Prompter() {
  // Created late, so a build with the hooks reads KX_PROMPTS at the first use, and again at the
  // first one after SetPrompter(nullptr).
  if (!Installed()) Installed() = MakePrompter();
  return *Installed();
}

std::unique_ptr<IPrompter> SetPrompter(std::unique_ptr<IPrompter> prompter) {
  // The old prompter passes to the caller, and a reference taken earlier from Prompter() dies with
  // it. It is null when nothing had been created yet; handing that null back later restores the
  // default.
  std::unique_ptr<IPrompter> old = std::move(Installed());
  Installed() = std::move(prompter);
  return old;
}

QString AppCaption() { return QStringLiteral("kestrix"); }
