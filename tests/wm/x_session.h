// SPDX-FileCopyrightText: 2026 The Tidemark maintainers
// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// A private X server (Xvfb, 1280x1024 or the size TIDEMARK_TEST_SCREEN names) with a
// window manager for the tests whose outcome the window manager decides: stacking,
// minimised windows, window frames. The window manager is openbox, or the one
// TIDEMARK_TEST_WM names (openbox, xfwm4 or metacity).
#include <sys/types.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace tidemark::test {

// The program's path on PATH; empty when there is none.
std::string FindProgram(const std::string& name);
// Starts program in the background, in a process group of its own, with its output
// dropped and env added to the environment; keepFd stays open in it.
pid_t Spawn(const std::string& program, const std::vector<std::string>& args,
            const std::map<std::string, std::string>& env, int keepFd = -1);
// Ends what Spawn started, with everything it started itself (a session bus).
void Stop(pid_t pid);

class XSession {
 public:
  // Starts Xvfb on a free display and the window manager on it, and waits until it
  // manages the screen. Ready() tells whether that worked; Why() says why not.
  XSession();
  ~XSession();
  XSession(const XSession&) = delete;
  XSession& operator=(const XSession&) = delete;

  bool Ready() const { return ready_; }
  const std::string& Why() const { return why_; }
  // ":N", for DISPLAY.
  const std::string& Display() const { return display_; }

  // The managed windows from bottom to top (_NET_CLIENT_LIST_STACKING).
  std::vector<unsigned long> Stacking() const;
  // "Normal", "Iconic" or "Withdrawn" (WM_STATE); empty when the window has none.
  std::string WmState(unsigned long window) const;
  // What xprop says of the window's _NET_WM_STATE (the atoms of its state, such as
  // _NET_WM_STATE_MAXIMIZED_VERT); empty on failure.
  std::string NetWmState(unsigned long window) const;
  // The window manager's program name.
  const std::string& WindowManager() const { return windowManagerName_; }
  // The screen's size, "1280x1024".
  const std::string& Screen() const { return screen_; }
  // The window's title (_NET_WM_NAME); empty when it has none.
  std::string Title(unsigned long window) const;

 private:
  // The output of xprop with args on this display; empty on failure.
  std::string Xprop(const std::vector<std::string>& args) const;

  std::string windowManagerName_;
  std::string screen_;
  bool ready_ = false;
  std::string why_;
  std::string display_;
  std::filesystem::path home_;
  pid_t server_ = -1;
  pid_t windowManager_ = -1;
};

// The session the window manager tests run in, made by their main before the
// application object.
XSession& Session();

}  // namespace tidemark::test
