#pragma once

#include <memory>

#include <QPointer>

#include "conversation/composer_area.h"
#include "conversation/conversation_inputs.h"
#include "conversation/conversation_parts.h"
#include "conversation/conversation_state.h"
#include "kit/zk_style_views.h"

class MessageList;
class MediaBubbles;
class ChannelCardBubbles;
class ForeignByKind;
class ForeignBubbles;
class PlainForeignBubbles;
class StickerBubbles;
class PaneDust;
class FloatJump;
namespace chat_bars {
class PinBar;
class NoticeBar;
class SearchBar;
}  // namespace chat_bars

// The open chat pane. The home state gives it fresh inputs on every
// repaint; the pane keeps its own state across them and across thread
// switches, and sends every action back through the inputs' callbacks.
class Conversation : public ZkWidget, public ChatPane {
  Q_OBJECT

 public:
  explicit Conversation(ConversationInputs inputs, QWidget* parent = nullptr, TimerSource& timers = systemClock());
  ~Conversation() override;

  void setInputs(ConversationInputs inputs);
  const ConversationInputs& inputs() const { return state_->inputs(); }
  ConversationState& state() { return *state_; }
  const ConversationState& state() const { return *state_; }

  // Takes the keyboard focus from the composer and from whatever holds it.
  void dropKeyboard();

  bool deskEscape() override;
  bool deskType(const QString& character) override;
  void deskPaste() override;

  // The parts, for the home window and for tests.
  enum class HeaderState { search, selection, normal };
  enum class BottomState { none, readOnly, selection, composer };
  HeaderState headerState() const;
  BottomState bottomState() const;
  QWidget* part(const char* name) const;

 protected:
  void paintEvent(QPaintEvent*) override;
  void resizeEvent(QResizeEvent*) override;
  bool eventFilter(QObject* watched, QEvent* e) override;
  void restyle() override;

 private:
  // Shows the inputs and fields; `newInputs` when the home state repainted.
  void refresh(bool newInputs);
  void placeListArea();
  void placeVeil();

  std::unique_ptr<ConversationState> state_;
  TimerSource& timers_;
  void openPinList();
  QCoro::Task<> choosePin();

  chat_bars::SearchBar* searchBar_ = nullptr;
  QWidget* selectionHeader_ = nullptr;
  conversation_parts::IconButton* selectionClose_ = nullptr;
  conversation_parts::CenterText* selectionTitle_ = nullptr;
  QWidget* normalHeader_ = nullptr;
  conversation_parts::BackButton* back_ = nullptr;
  conversation_parts::HeaderAvatar* avatar_ = nullptr;
  conversation_parts::TitleColumn* titleColumn_ = nullptr;
  conversation_parts::IconButton* search_ = nullptr;
  conversation_parts::IconButton* more_ = nullptr;
  chat_bars::NoticeBar* noticeBar_ = nullptr;
  chat_bars::PinBar* pinBar_ = nullptr;
  QWidget* strangerHost_ = nullptr;
  QPointer<QWidget> strangerBar_;
  QWidget* listArea_ = nullptr;
  QWidget* wallpaper_ = nullptr;
  QWidget* list_ = nullptr;
  MessageList* messages_ = nullptr;  // the list in `list_`
  // Where the bubbles' media lives when no line names a service: nowhere.
  Endpoints noService_{Endpoints::Config{}};
  // The bubbles of other subsystems the list paints, by kind.
  std::unique_ptr<PlainForeignBubbles> plainBubbles_;
  std::unique_ptr<MediaBubbles> mediaBubbles_;
  std::unique_ptr<StickerBubbles> stickerBubbles_;
  std::unique_ptr<ForeignBubbles> momentBubbles_;
  std::unique_ptr<ChannelCardBubbles> channelBubbles_;
  std::unique_ptr<ForeignByKind> foreign_;
  QWidget* jumpButtons_ = nullptr;
  FloatJump* mentionJump_ = nullptr;
  FloatJump* downJump_ = nullptr;
  MentionPanel* mentionPanel_ = nullptr;
  conversation_parts::Divider* bottomDivider_ = nullptr;
  conversation_parts::TextBar* readOnlyBar_ = nullptr;
  QWidget* selectionBar_ = nullptr;
  conversation_parts::CenterText* selectionCount_ = nullptr;
  ComposerArea* composer_ = nullptr;
  QWidget* veil_ = nullptr;
  PaneDust* dust_ = nullptr;  // the deletion effect's hidden rows
};
