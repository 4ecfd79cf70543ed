// Test stand-ins for the window: the memory image, message boxes and status texts.
#pragma once

#include <deque>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "image/memoryimage.h"
#include "operations/engine.h"

namespace tornivel::test
{

struct Message {
    std::string text;
    std::string caption;
    int flags;
    bool operator==(const Message&) const = default;
};

// Records every box and answers Yes/No questions from a queue (No when it runs dry).
class RecordingHost : public OperationHost
{
  public:
    MemoryImage img;
    std::vector<Message> messages;
    std::deque<int> answers;
    std::string panel[2] = {"", " "};
    std::string operationText, spinnerText;
    std::vector<std::string> operationTexts; // every change, in order
    bool controlsEnabled = true;
    int newFileCount = 0;
    std::function<void()> onFindProgrammer;
    std::function<void()> onVerifyDev;
    std::function<bool()> isIdle = [] { return true; };
    std::function<void(const Message&)> onMessage;

    int messageBox(const std::string& text, const std::string& caption, int flags) override
    {
        messages.push_back({text, caption, flags});
        if (onMessage) onMessage(messages.back());
        if (flags == kMbOk) return kIdOk;
        if (answers.empty()) return kIdNo;
        const int a = answers.front();
        answers.pop_front();
        return a;
    }
    void setPanelText(int p, const std::string& text) override { panel[p] = text; }
    void executeNewFile() override
    {
        if (!isIdle()) return;
        ++newFileCount;
        img.clear();
        panel[kPanelSource] = kNoFileText;
    }
    ImageAccess& image() override { return img; }
    void setOperationText(const std::string& t) override
    {
        if (t != operationText) operationTexts.push_back(t);
        operationText = t;
    }
    void setSpinnerText(const std::string& t) override { spinnerText = t; }
    void findProgrammer() override
    {
        if (onFindProgrammer) onFindProgrammer();
    }
    void setControlsEnabled(bool e) override { controlsEnabled = e; }
    void executeVerifyDev() override
    {
        if (onVerifyDev) onVerifyDev();
    }
};

} // namespace tornivel::test

namespace tornivel::test
{
inline void PrintTo(const Message& m, std::ostream* os)
{
    *os << '"' << m.text << "\" / \"" << m.caption << "\" / " << m.flags;
}
} // namespace tornivel::test
