// The chat's send button: a button that remembers the touch of the event it
// is sending, so that hold-to-record can follow the finger (where it went
// down, how far it slid).
//
// Threads: main thread only.
#pragma once

#include "platform/ui/Controls.h"

namespace chat {

// What the chat screen needs of a bubble's voice-note player: stopping it
// when another note starts or a recording begins.
class VoiceNotePlayer {
 public:
  virtual ~VoiceNotePlayer() = default;
  virtual void stop() = 0;
};

class SendButton : public platform::ui::Button {
 public:
  using Button::Button;
  const char* className() const override { return "Button"; }
  // The touch being handled (window coordinates); the last one after it ended.
  const platform::ui::Touch& currentTouch() const { return touch_; }

  void touchesBegan(const platform::ui::Touch& t) override {
    touch_ = t;
    Button::touchesBegan(t);
  }
  void touchesMoved(const platform::ui::Touch& t) override {
    touch_ = t;
    Button::touchesMoved(t);
  }
  void touchesEnded(const platform::ui::Touch& t) override {
    touch_ = t;
    Button::touchesEnded(t);
  }
  void touchesCancelled(const platform::ui::Touch& t) override {
    touch_ = t;
    Button::touchesCancelled(t);
  }

 private:
  platform::ui::Touch touch_;
};

}  // namespace chat
