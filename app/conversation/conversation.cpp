#include "conversation/conversation.h"

#include <QApplication>
#include <QBoxLayout>
#include <QPainter>

#include "conversation/chat_lines_views.h"
#include "conversation/drop_veil.h"
#include "conversation/dust_cloud.h"
#include "conversation/message_list.h"
#include "kit/chat_skin_views.h"
#include "kit/l10n.h"

using l10n::L;
using conv_icons::Icon;
using conversation_inputs::invoke;

using namespace conversation_parts;

namespace {

// A row of parts with the header's padding.
QHBoxLayout* rowOf(QWidget* host) {
  auto* row = new QHBoxLayout(host);
  row->setContentsMargins(6, 0, 6, 0);
  row->setSpacing(6);
  return row;
}

// A stand-in for a part a later change of the pane fills in.
QWidget* slotWidget(const char* name, QWidget* parent) {
  auto* w = new QWidget(parent);
  w->setObjectName(QLatin1String(name));
  w->setAttribute(Qt::WA_TransparentForMouseEvents);
  return w;
}

// The header's fixed height.
class HeaderBox : public ZkWidget {
 public:
  using ZkWidget::ZkWidget;
  QSize sizeHint() const override { return QSize(px(320), px(conv_metrics::header.height)); }
  QSize minimumSizeHint() const override { return QSize(0, px(conv_metrics::header.height)); }
};

class BarBox : public ZkWidget {
 public:
  using ZkWidget::ZkWidget;
  QSize sizeHint() const override { return QSize(px(320), px(conv_metrics::bottom.barHeight)); }
  QSize minimumSizeHint() const override { return QSize(0, px(conv_metrics::bottom.barHeight)); }
};

}  // namespace

Conversation::Conversation(ConversationInputs first, QWidget* parent, TimerSource& timers)
    : ZkWidget(parent), timers_(timers) {
  setAttribute(Qt::WA_StyledBackground, false);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);

  // The three headers; one shows at a time.
  searchBar_ = new HeaderBox(this);
  searchBar_->setObjectName(QStringLiteral("searchBar"));
  searchBar_->setFocusPolicy(Qt::StrongFocus);
  column->addWidget(searchBar_);

  selectionHeader_ = new HeaderBox(this);
  selectionHeader_->setObjectName(QStringLiteral("selectionHeader"));
  {
    auto* row = rowOf(selectionHeader_);
    selectionClose_ = new IconButton(static_cast<int>(Icon::close), QStringLiteral("取消"), {}, selectionHeader_);
    selectionClose_->setObjectName(QStringLiteral("selectionClose"));
    selectionTitle_ = new CenterText(conv_metrics::header.titleSize, 700, selectionHeader_);
    selectionTitle_->setObjectName(QStringLiteral("selectionTitle"));
    row->addWidget(selectionClose_);
    row->addWidget(selectionTitle_, 1);
    // Balances the close button so the title stays centred.
    row->addSpacing(selectionClose_->sizeHint().width());
  }
  column->addWidget(selectionHeader_);

  normalHeader_ = new HeaderBox(this);
  normalHeader_->setObjectName(QStringLiteral("normalHeader"));
  {
    auto* row = rowOf(normalHeader_);
    back_ = new BackButton({}, normalHeader_);
    back_->setObjectName(QStringLiteral("backButton"));
    avatar_ = new HeaderAvatar(normalHeader_);
    avatar_->setObjectName(QStringLiteral("headerAvatar"));
    titleColumn_ = new TitleColumn(normalHeader_);
    titleColumn_->setObjectName(QStringLiteral("titleColumn"));
    search_ = new IconButton(static_cast<int>(Icon::search), QStringLiteral("搜索"), {}, normalHeader_);
    search_->setObjectName(QStringLiteral("searchButton"));
    more_ = new IconButton(static_cast<int>(Icon::more), QStringLiteral("更多"), {}, normalHeader_);
    more_->setObjectName(QStringLiteral("moreButton"));
    row->addWidget(back_);
    row->addSpacing(4);
    row->addWidget(avatar_);
    row->addSpacing(4);
    row->addWidget(titleColumn_, 1);
    row->addWidget(search_);
    row->addWidget(more_);
  }
  column->addWidget(normalHeader_);
  column->addWidget(new Divider(this));

  noticeBar_ = slotWidget("noticeBarSlot", this);
  pinBar_ = slotWidget("pinBarSlot", this);
  column->addWidget(noticeBar_);
  column->addWidget(pinBar_);
  strangerHost_ = new QWidget(this);
  strangerHost_->setObjectName(QStringLiteral("strangerBarSlot"));
  auto* strangerColumn = new QVBoxLayout(strangerHost_);
  strangerColumn->setContentsMargins(0, 0, 0, 0);
  column->addWidget(strangerHost_);

  listArea_ = new QWidget(this);
  listArea_->setObjectName(QStringLiteral("listArea"));
  messages_ = new MessageList(nullptr, timers_);
  list_ = messages_;
  list_->setObjectName(QStringLiteral("messageListSlot"));
  wallpaper_ = new ZkWallpaper(list_, listArea_);
  jumpButtons_ = slotWidget("jumpButtonsSlot", listArea_);
  mentionPanel_ = new MentionPanel(listArea_);
  mentionPanel_->setObjectName(QStringLiteral("mentionPanel"));
  listArea_->installEventFilter(this);
  list_->installEventFilter(this);
  messages_->viewport()->installEventFilter(this);
  column->addWidget(listArea_, 1);

  bottomDivider_ = new Divider(this);
  column->addWidget(bottomDivider_);
  readOnlyBar_ = new TextBar(this);
  readOnlyBar_->setObjectName(QStringLiteral("readOnlyBar"));
  column->addWidget(readOnlyBar_);
  selectionBar_ = new BarBox(this);
  selectionBar_->setObjectName(QStringLiteral("selectionBar"));
  {
    auto* row = rowOf(selectionBar_);
    auto* remove = new IconButton(static_cast<int>(Icon::bin), QStringLiteral("删除"), {}, selectionBar_);
    remove->setObjectName(QStringLiteral("deleteSelected"));
    remove->setTone([](const QvTheme&) { return Zk::danger(); });
    selectionCount_ = new CenterText(conv_metrics::bottom.labelSize, 500, selectionBar_);
    selectionCount_->setObjectName(QStringLiteral("selectionCount"));
    auto* forward = new IconButton(static_cast<int>(Icon::forward), QStringLiteral("转发"), {}, selectionBar_);
    forward->setObjectName(QStringLiteral("forwardSelected"));
    row->addWidget(remove);
    row->addWidget(selectionCount_, 1);
    row->addWidget(forward);
  }
  column->addWidget(selectionBar_);
  ComposerArea::Host composerHost;
  composerHost.onKey = [this](const composer_keys::Key& key) { return state_->onComposerKey(key); };
  composerHost.keepEdit = [this](const QString& before, const QString& after, int caret, bool held) {
    return state_->keepEdit(before, after, caret, held);
  };
  composerHost.dropKeyboard = [this] { dropKeyboard(); };
  composer_ = new ComposerArea(std::move(composerHost), timers_, this);
  composer_->setObjectName(QStringLiteral("composerSlot"));
  composer_->field()->installEventFilter(this);
  column->addWidget(composer_);

  veil_ = new DropVeil(this);
  veil_->hide();

  // The buttons read the inputs when tapped, never a copy from an older
  // repaint.
  selectionClose_->setTap([this] { invoke(inputs().onClearSelection); });
  back_->setTap([this] { invoke(inputs().onLeave); });
  avatar_->setTaps([this] { invoke(inputs().onOpenInfo); }, [this] { invoke(inputs().onOpenAutoDelete); });
  search_->setTap([this] { state_->openSearch(); });
  more_->setTap([this] {
    if (!more_->isVisible() || more_->size().isEmpty()) return;
    invoke(inputs().onChatMenu, QRectF(more_->mapTo(window(), QPoint(0, 0)), QSizeF(more_->size())));
  });
  findChild<IconButton*>(QStringLiteral("deleteSelected"))->setTap([this] { invoke(inputs().onDeleteSelected); });
  findChild<IconButton*>(QStringLiteral("forwardSelected"))->setTap([this] { invoke(inputs().onForwardSelected); });

  ConversationState::PaneHost host;
  host.pane = this;
  dust_ = new PaneDust(messages_, [this] { refresh(false); }, timers_, this);
  host.disintegrate = [this](QStringList ids) { return dust_->disintegrate(std::move(ids)); };
  host.afterFrame = [this](std::function<void()> step) {
    QMetaObject::invokeMethod(this, std::move(step), Qt::QueuedConnection);
  };
  host.focusComposer = [this] {
    if (composer_->field()->isVisible()) composer_->field()->setFocus(Qt::OtherFocusReason);
  };
  host.composerAttached = [this] { return composer_->field()->isVisible(); };
  host.composerFocused = [this] { return composer_->field()->hasFocus(); };
  host.mentionScroll = [this]() -> std::optional<std::pair<double, double>> {
    if (!mentionPanel_->isVisible()) return std::nullopt;
    return std::make_pair(mentionPanel_->offset(), mentionPanel_->viewport());
  };
  host.scrollMentions = [this](double offset) { mentionPanel_->scrollTo(offset); };
  host.focusSearch = [this] {
    if (searchBar_->isVisible()) searchBar_->setFocus(Qt::OtherFocusReason);
  };
  host.repaint = [this] { refresh(false); };
  state_ = std::make_unique<ConversationState>(std::move(host), timers_);
  state_->create(std::move(first));
  refresh(true);
}

Conversation::~Conversation() {
  // Hands back what the home state owns before any part goes.
  state_->remove();
  listArea_->removeEventFilter(this);
  list_->removeEventFilter(this);
  messages_->viewport()->removeEventFilter(this);
  composer_->field()->removeEventFilter(this);
}

void Conversation::setInputs(ConversationInputs inputs) {
  state_->update(std::move(inputs));
  refresh(true);
}

QWidget* Conversation::part(const char* name) const { return findChild<QWidget*>(QLatin1String(name)); }

Conversation::HeaderState Conversation::headerState() const {
  if (state_->searching) return HeaderState::search;
  if (!inputs().selected.isEmpty()) return HeaderState::selection;
  return HeaderState::normal;
}

Conversation::BottomState Conversation::bottomState() const {
  if (state_->searching) return BottomState::none;
  if (inputs().readOnly) return BottomState::readOnly;
  if (!inputs().selected.isEmpty()) return BottomState::selection;
  return BottomState::composer;
}

void Conversation::refresh(bool newInputs) {
  const ConversationInputs& in = inputs();
  const ConversationState& st = *state_;

  const HeaderState header = headerState();
  searchBar_->setVisible(header == HeaderState::search);
  selectionHeader_->setVisible(header == HeaderState::selection);
  normalHeader_->setVisible(header == HeaderState::normal);
  selectionTitle_->setText(L(QStringLiteral("已选择 %s 条消息"), in.selected.size()));
  back_->setVisible(in.onLeave.has_value());
  back_->setCount(in.otherUnread);
  HeaderAvatar::Kind kind = HeaderAvatar::Kind::person;
  if (in.isSaved) {
    kind = HeaderAvatar::Kind::saved;
  } else if (in.readOnly && in.channelID.isEmpty()) {
    kind = HeaderAvatar::Kind::announcements;
  }
  avatar_->set(kind, in.title, in.face, in.colorIndex, in.autoDeleteDays);
  titleColumn_->set(in);

  noticeBar_->setVisible(in.onOpenNotice.has_value() &&
                         (!in.groupNotice.trimmed().isEmpty() || !in.noticeImages.isEmpty()));
  pinBar_->setVisible(!in.pins.isEmpty());
  if (newInputs) {
    // The home state makes the banner afresh with every set of inputs.
    if (strangerBar_) {
      strangerBar_->hide();
      strangerBar_->deleteLater();
      strangerBar_ = nullptr;
    }
    if (in.strangerBar && *in.strangerBar) {
      const std::function<QWidget*()> make = *in.strangerBar;
      strangerBar_ = make();
      if (strangerBar_) strangerHost_->layout()->addWidget(strangerBar_);
    }
  }
  strangerHost_->setVisible(!strangerBar_.isNull());

  const QList<Mention> mentions = st.visibleMentions();
  const bool mentionsShown = !mentions.isEmpty() && bottomState() == BottomState::composer;
  mentionPanel_->set(
      mentions, st.mentionHighlight(static_cast<int>(mentions.size())),
      [this](const Mention& m) { state_->pickMention(m); }, [this](int row) { state_->hoverMention(row); });
  jumpButtons_->setVisible(!st.searching && in.selected.isEmpty() && !mentionsShown &&
                           (st.showJumpDown || !in.unreadMentions.isEmpty()));
  mentionPanel_->setVisible(mentionsShown && in.selected.isEmpty());

  const BottomState bottom = bottomState();
  bottomDivider_->setVisible(bottom == BottomState::readOnly || bottom == BottomState::selection ||
                             bottom == BottomState::composer);
  readOnlyBar_->setVisible(bottom == BottomState::readOnly);
  if (in.onJoinChannel) {
    readOnlyBar_->set(L(QStringLiteral("加入频道")), *in.onJoinChannel);
  } else {
    readOnlyBar_->set(in.muted ? L(QStringLiteral("打开通知")) : L(QStringLiteral("免打扰")),
                      in.onToggleMute ? *in.onToggleMute : std::function<void()>());
  }
  selectionBar_->setVisible(bottom == BottomState::selection);
  selectionCount_->setText(L(QStringLiteral("已选择 %s 条消息"), in.selected.size()));
  composer_->setVisible(bottom == BottomState::composer);
  composer_->set(in);

  messages_->setRows(in, st.shown(), message_list::paneFacts(st, dust_->dusting()));

  veil_->setVisible(st.dropHover);
  if (st.dropHover) veil_->raise();
  placeListArea();
  update();
}

void Conversation::placeListArea() {
  const QRect area = listArea_->rect();
  wallpaper_->setGeometry(area);
  const int side = px(44);
  const int gap = px(12);
  const int buttons = (state_->showJumpDown ? 1 : 0) + (inputs().unreadMentions.isEmpty() ? 0 : 1);
  const int h = std::max(1, buttons) * side + (buttons > 1 ? px(8) : 0);
  jumpButtons_->setGeometry(area.width() - side - gap, area.height() - h - gap, side, h);
  const int panel = mentionPanel_->panelHeight();
  mentionPanel_->setGeometry(0, area.height() - panel, area.width(), panel);
  jumpButtons_->raise();
  mentionPanel_->raise();
}

void Conversation::restyle() {
  // Texts and sizes follow the language and the interface scale.
  refresh(false);
}

void Conversation::placeVeil() { veil_->setGeometry(rect()); }

void Conversation::resizeEvent(QResizeEvent* e) {
  ZkWidget::resizeEvent(e);
  placeVeil();
  placeListArea();
}

void Conversation::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), Zk::surface(*theme()));
}

bool Conversation::eventFilter(QObject* watched, QEvent* e) {
  if (watched == listArea_ && e->type() == QEvent::Resize) placeListArea();
  // The list fills the area; a press the list leaves reaches the area too.
  const bool onList = watched == list_ || watched == messages_->viewport();
  if (onList && e->type() == QEvent::MouseButtonPress) dropKeyboard();
  if (onList && e->type() == QEvent::MouseButtonRelease) {
    // A tap that no row took closes the emoji panel.
    invoke(inputs().onCloseSmile);
  }
  if (watched == composer_->field() && e->type() == QEvent::FocusOut) {
    if (inputs().smileOpen && !composer_->field()->hasFocus()) invoke(inputs().onCloseSmile);
    refresh(false);
  }
  // The suggestions show only while the composer has the keyboard.
  if (watched == composer_->field() && e->type() == QEvent::FocusIn) refresh(false);
  return ZkWidget::eventFilter(watched, e);
}

void Conversation::dropKeyboard() {
  if (composer_->field()->hasFocus()) composer_->field()->clearFocus();
  if (QWidget* holder = QApplication::focusWidget()) holder->clearFocus();
}

bool Conversation::deskEscape() { return state_->deskEscape(); }

bool Conversation::deskType(const QString& character) { return state_->deskType(character); }

void Conversation::deskPaste() { state_->deskPaste(); }
