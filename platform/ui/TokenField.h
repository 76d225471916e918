// A field of picked people: one removable bubble per token (an identifier
// and the name shown), a placeholder while there is none, and a text field
// after the bubbles. Typing reports the text (a list filters by it); Return
// on a non-empty text turns the text into a bubble (identifier and name are
// the text), reports it and empties the field; tapping a bubble removes it
// and reports the identifier. The field grows a line at a time when the
// bubbles wrap and reports its new size.
//
// Threads: main thread only.
// Ownership: made and kept by its owner like any view; the delegate is
// borrowed and must outlive the field or be cleared.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/ui/Controls.h"
#include "platform/ui/TextInput.h"

namespace platform::ui {

class TokenField;

class TokenFieldDelegate {
 public:
  virtual ~TokenFieldDelegate() = default;
  virtual void tokenFieldTextDidChange(TokenField&, const std::string& /*text*/) {}
  // The user removed the bubble of `id` (not reported for removeToken).
  virtual void tokenFieldDidRemoveToken(TokenField&, const std::string& /*id*/) {}
  // The user pressed Return on `text`; the bubble is already shown and the
  // field emptied.
  virtual void tokenFieldDidEnterText(TokenField&, const std::string& /*text*/) {}
  virtual void tokenFieldDidResize(TokenField&) {}
};

class TokenField : public View, private TextFieldDelegate {
 public:
  struct Token {
    std::string id;
    std::string name;
  };
  static constexpr double kLineHeight = 36;

  explicit TokenField(Rect frame = {});
  const char* className() const override { return "TokenField"; }
  std::string describe() const override;

  TokenFieldDelegate* delegate() const { return delegate_; }
  void setDelegate(TokenFieldDelegate* d) { delegate_ = d; }
  void setPlaceholder(const std::string& p);
  const std::string& placeholder() const { return placeholder_; }
  TextField* textField() const { return field_.get(); }
  std::string text() const { return field_->text(); }

  // Adds a bubble (an id already shown is not added twice).
  void addToken(const std::string& id, const std::string& name);
  // Removes the bubble of `id`; false when there is none. Not reported.
  bool removeToken(const std::string& id);
  void removeAllTokens();
  const std::vector<Token>& tokens() const { return tokens_; }
  // The bubble button of `id` (tests tap it), or null.
  Button* bubble(const std::string& id) const;

  // The height the bubbles and the text field need at the current width.
  double fittingHeight() const;
  void layoutSubviews() override;

 private:
  void rebuildBubbles();
  void showPlaceholder();
  void resizeToFit();
  void textChanged();
  bool textFieldShouldReturn(TextField&) override;

  TokenFieldDelegate* delegate_ = nullptr;
  std::string placeholder_;
  std::vector<Token> tokens_;
  std::vector<std::shared_ptr<Button>> bubbles_;
  std::shared_ptr<TextField> field_;
};

}  // namespace platform::ui
