// IPrompter: every message box and every small modal dialog of the program runs through the
// process-wide prompter, so tests and headless checks can answer them.
//
// Contract:
//  - Message(parent, caption, text, buttons, icon): shows a message box with the buttons
//    "确定", or "是"/"否", or "确定"/"取消"; returns the answer (the Windows result numbers).
//  - RunDialog(dialog): runs the dialog modally; returns its result code (QDialog::Accepted,
//    QDialog::Rejected or what done() set).
//  - Prompter() is the installed prompter; by default the one MakePrompter() gives:
//    QtPrompter, or, only in a build with the test hooks (CMake KX_TEST_HOOKS), the scripted
//    prompter when KX_PROMPTS=auto:<answer> is set. A build without the hooks never answers
//    by itself, whatever the environment says.
//  - ScriptedPrompter(answer) shows nothing: it logs "prompt: caption=<c>|text=<t>" at info,
//    records the prompt, and answers "ok", "yes", "no" or "cancel" (any other word is "ok")
//    within the offered buttons: a box with only "确定" gets Ok, "是"/"否" gets Yes for ok/yes
//    and No otherwise, "确定"/"取消" gets Ok for ok/yes and Cancel otherwise. A dialog is not
//    shown: its caption is logged with text "<dialog>", and ok/yes give Accepted, else
//    Rejected (its fields keep what the caller set).
//
// Thread-safety: UI thread only, including SetPrompter.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include <QString>

class QDialog;
class QWidget;

enum class PromptButtons { Ok, YesNo, OkCancel };
enum class PromptIcon { None, Information, Warning, Question, Error };
enum class PromptAnswer : int { Ok = 1, Cancel = 2, Yes = 6, No = 7 };

class IPrompter {
 public:
  virtual ~IPrompter() = default;
  virtual PromptAnswer Message(QWidget* parent, const QString& caption, const QString& text, PromptButtons buttons,
                               PromptIcon icon) = 0;
  virtual int RunDialog(QDialog& dialog) = 0;
};

class QtPrompter : public IPrompter {
 public:
  PromptAnswer Message(QWidget* parent, const QString& caption, const QString& text, PromptButtons buttons,
                       PromptIcon icon) override;
  int RunDialog(QDialog& dialog) override;
};

class ScriptedPrompter : public IPrompter {
 public:
  struct Prompt {
    QString caption;
    QString text;
  };
  explicit ScriptedPrompter(std::string answer);
  PromptAnswer Message(QWidget* parent, const QString& caption, const QString& text, PromptButtons buttons,
                       PromptIcon icon) override;
  int RunDialog(QDialog& dialog) override;
  const std::vector<Prompt>& Prompts() const { return prompts_; }

 private:
  bool Positive() const;
  void Record(const QString& caption, const QString& text);
  std::string answer_;
  std::vector<Prompt> prompts_;
};

// The prompter KX_PROMPTS asks for ("auto:<answer>"), or QtPrompter; see above.
std::unique_ptr<IPrompter> MakePrompter();
IPrompter& Prompter();
// Installs a prompter (nullptr: back to MakePrompter()'s); returns the one it replaces.
std::unique_ptr<IPrompter> SetPrompter(std::unique_ptr<IPrompter> prompter);
// True when this build answers KX_PROMPTS.
bool PrompterTestHooksBuilt();
// The caption of the program's message boxes (its application name).
QString AppCaption();
