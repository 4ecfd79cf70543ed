// How the core reaches the memory image and the window: small interfaces that the Qt window,
// the command-line tool and the tests each implement.
#pragma once

#include <string>

#include "chips/parts.h"
#include "image/messages.h"

namespace tornivel
{

// The image accessors. Stores outside a region's index or value range are ignored; reads take
// an index within the region.
class ImageAccess
{
  public:
    virtual ~ImageAccess() = default;
    virtual void PutCode(int index, int value) = 0;
    virtual int GetCode(int index) = 0;
    virtual void PutEeprom(int index, int value) = 0;
    virtual int GetEeprom(int index) = 0;
    virtual void PutIdent(int index, int value) = 0;
    virtual int GetIdent(int index) = 0;
    virtual void PutConfig(int value) = 0;
    virtual int GetConfig() = 0;

    // The part the image is laid out for: its regions' sizes and configuration fields.
    virtual const Part& part() const { return defaultPart(); }
    // Lays the image out for another part, blank. An image that cannot (a window whose grids
    // are fixed) keeps its part: callers compare part() afterwards.
    virtual void setPart(const Part&) {}
};

// Message box flags and results.
inline constexpr int kMbOk = 0;
inline constexpr int kMbYesNo = 4;
inline constexpr int kIdOk = 1;
inline constexpr int kIdYes = 6;
inline constexpr int kIdNo = 7;

// Status bar panels.
inline constexpr int kPanelPort = 0;
inline constexpr int kPanelSource = 1;

// The window's side of the core: message box, status texts and the NewFile action.
class AppHost
{
  public:
    virtual ~AppHost() = default;
    // Modal box: flags kMbOk (OK) or kMbYesNo; returns kIdOk, kIdYes or kIdNo.
    virtual int messageBox(const std::string& text, const std::string& caption, int flags) = 0;
    virtual void setPanelText(int panel, const std::string& text) = 0;
    // Executes the NewFile action (which does nothing unless the window is idle).
    virtual void executeNewFile() = 0;
};

inline constexpr const char* kNoFileText = TORNIVEL_TEXT("tornivel", " OPEN FILE: No file load!");
inline constexpr const char* kFromDeviceText = TORNIVEL_TEXT("tornivel", " OPEN FILE: from device.");
inline constexpr const char* kOpenFilePrefix = " OPEN FILE: ";
inline constexpr const char* kPortNone = TORNIVEL_TEXT("tornivel", " Port: none");

} // namespace tornivel
