/*
 * Builds the chat pane once, as a column of headers, bars, message list and bottom bars, then
 * shows, hides and fills those parts from one ConversationState and its inputs. User actions go to
 * the state or to a callback in the current inputs. The state reaches the widgets only through the
 * hooks of its PaneHost, and asks for a repaint through one that leads to refresh(). New inputs
 * come in through setInputs(), which updates the state before it refreshes. Construction order
 * matters: the widgets come first, then the state, then the bubble painters, and only then the
 * first inputs and the first refresh.
 */
#include "conversation/conversation.h"

#include <QApplication>
#include <QBoxLayout>
#include <QFontMetricsF>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>

#include "channels/channel_card_bubble.h"
#include "conversation/chat_bars.h"
#include "conversation/chat_lines_views.h"
#include "conversation/drop_veil.h"
#include "conversation/dust_cloud.h"
#include "conversation/float_jump.h"
#include "conversation/message_list.h"
#include "conversation/sticker_bubbles.h"
#include "media/media_bubbles.h"
#include "kit/zk_menus.h"
#include "kit/zk_overlays.h"
#include "kit/chat_skin_views.h"
#include "kit/l10n.h"
#include "media/media_viewer.h"
#include "kit/moment_card.h"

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

// The header's fixed height.
class HeaderBox : public ZkWidget {
 public:
  using ZkWidget::ZkWidget;
  QSize sizeHint() const override { return QSize(px(320), px(conv_metrics::header.height)); }
  // The zero minimum width replaces the minimum of the row inside, so the buttons and title don't
  // keep the pane from getting narrow.
  QSize minimumSizeHint() const override { return QSize(0, px(conv_metrics::header.height)); }
};

// Gives the selection bar the bottom bar's height, with the same freedom to shrink in width as the
// header.
class BarBox : public ZkWidget {
 public:
  using ZkWidget::ZkWidget;
  QSize sizeHint() const override { return QSize(px(320), px(conv_metrics::bottom.barHeight)); }
  QSize minimumSizeHint() const override { return QSize(0, px(conv_metrics::bottom.barHeight)); }
};

// One pin of the centred pin list: its text, its sender below.
class PinChoice : public ZkWidget {
 public:
  PinChoice(GroupPin pin, QWidget* parent = nullptr) : ZkWidget(parent), pin_(std::move(pin)) {
    setCursor(Qt::PointingHandCursor);
  }
  // A pin without a sender needs one line of text and gets 40; the sender's line below adds 16.
  QSize sizeHint() const override { return QSize(px(280), px(pin_.name.isEmpty() ? 40 : 56)); }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    const QvThemeRef theme = this->theme();
    const double s = scale();
    QFont f = zk_style::font(14.5);
    // The pixel size follows the interface scale: at 1.25, 14.5 becomes 18.125 and rounds to 18.
    // The floor of 1 is there because Qt refuses a pixel size of zero.
    f.setPixelSize(std::max(1, static_cast<int>(std::lround(14.5 * s))));
    const QFontMetricsF fm(f);
    // Takes off 16 on each side, so elided text ends as far from the right edge as it starts from
    // the left.
    const double w = width() - 32 * s;
    p.setFont(f);
    p.setPen(Zk::ink(*theme));
    // A pin's text may span several lines, but the row has room for one; breaks become spaces
    // before the text is measured and elided.
    QString line = pin_.text;
    line.replace(QLatin1Char('\n'), QLatin1Char(' '));
    p.drawText(QRectF(16 * s, 8 * s, w, fm.height()), Qt::AlignLeft | Qt::AlignVCenter,
               fm.elidedText(line, Qt::ElideRight, w));
    if (!pin_.name.isEmpty()) {
      QFont n = zk_style::font(12.5);
      n.setPixelSize(std::max(1, static_cast<int>(std::lround(12.5 * s))));
      p.setFont(n);
      p.setPen(Zk::sub(*theme));
      p.drawText(QRectF(16 * s, 8 * s + fm.height() + 2 * s, w, QFontMetricsF(n).height()),
                 Qt::AlignLeft | Qt::AlignVCenter, QFontMetricsF(n).elidedText(pin_.name, Qt::ElideRight, w));
    }
  }
  void mouseReleaseEvent(QMouseEvent* e) override {
    // A press that is dragged off the row before release chooses nothing. Otherwise the menu
    // closes with this pin's id, which is what choosePin() is waiting for.
    if (e->button() == Qt::LeftButton && rect().contains(e->position().toPoint())) zk_style::closeRoute(this, pin_.id);
  }

 private:
  GroupPin pin_;
};

}  // namespace

// Whatever is needed from `first` (videos, microphone, media, line, downloads, moment painter)
// must be taken before create() near the end moves it into the state. After that point the inputs
// are read through inputs().
Conversation::Conversation(ConversationInputs first, QWidget* parent, TimerSource& timers)
    : ZkWidget(parent), timers_(timers) {
  setAttribute(Qt::WA_StyledBackground, false);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);

  // The three headers; one shows at a time.
  chat_bars::SearchBar::Handlers searchHandlers;
  // These handlers look up state_ when they run. It is not set yet at this point and is made only
  // once the widgets exist.
  searchHandlers.onClose = [this] { state_->closeSearch(); };
  searchHandlers.onEscape = [this] { state_->closeSearch(); };
  searchHandlers.onQuery = [this](const QString& text) { state_->setSearchQuery(text); };
  searchHandlers.onOlder = [this] { state_->stepHit(1); };
  searchHandlers.onNewer = [this] { state_->stepHit(-1); };
  searchBar_ = new chat_bars::SearchBar(std::move(searchHandlers), this);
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

  noticeBar_ = new chat_bars::NoticeBar(this);
  noticeBar_->setObjectName(QStringLiteral("noticeBarSlot"));
  pinBar_ = new chat_bars::PinBar(this);
  pinBar_->setObjectName(QStringLiteral("pinBarSlot"));
  column->addWidget(noticeBar_);
  column->addWidget(pinBar_);
  // A lasting slot for the stranger banner. refresh() replaces the banner inside it, so the banner
  // keeps its place in the column.
  strangerHost_ = new QWidget(this);
  strangerHost_->setObjectName(QStringLiteral("strangerBarSlot"));
  auto* strangerColumn = new QVBoxLayout(strangerHost_);
  strangerColumn->setContentsMargins(0, 0, 0, 0);
  column->addWidget(strangerHost_);

  listArea_ = new QWidget(this);
  listArea_->setObjectName(QStringLiteral("listArea"));
  messages_ = new MessageList(nullptr, timers_);
  messages_->setInlineVideos(first.videos);
  // Both names point to the same widget: list_ serves the general widget calls, messages_ the ones
  // special to the message list.
  list_ = messages_;
  list_->setObjectName(QStringLiteral("messageListSlot"));
  wallpaper_ = new ZkWallpaper(list_, listArea_);
  // The jump buttons and the mention panel are children of the list area but in no layout of it,
  // so they can float over the list. placeListArea() sets their geometry by hand.
  jumpButtons_ = new QWidget(listArea_);
  jumpButtons_->setObjectName(QStringLiteral("jumpButtonsSlot"));
  {
    auto* buttons = new QVBoxLayout(jumpButtons_);
    buttons->setContentsMargins(0, 0, 0, 0);
    buttons->setSpacing(0);
    mentionJump_ = new FloatJump(FloatJump::Icon::mention, 0, [this] { state_->nextMention(); }, jumpButtons_);
    mentionJump_->setObjectName(QStringLiteral("mentionJump"));
    downJump_ = new FloatJump(FloatJump::Icon::down, 0, [this] { state_->goBottom(); }, jumpButtons_);
    downJump_->setObjectName(QStringLiteral("downJump"));
    buttons->addWidget(mentionJump_);
    buttons->addWidget(downJump_);
  }
  mentionPanel_ = new MentionPanel(listArea_);
  mentionPanel_->setObjectName(QStringLiteral("mentionPanel"));
  // eventFilter() needs the area for its resizes, the list and its viewport for presses and
  // releases, and the composer field for focus changes. An object watched here must also be
  // released in the destructor.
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
  composerHost.mic = first.micHold;
  composerHost.media = first.media;
  composer_ = new ComposerArea(std::move(composerHost), timers_, this);
  composer_->setObjectName(QStringLiteral("composerSlot"));
  composer_->field()->installEventFilter(this);
  column->addWidget(composer_);

  // Not added to the column, since it covers the whole pane; placeVeil() sizes it and refresh()
  // raises it while something is dragged over.
  veil_ = new DropVeil(this);
  veil_->hide();

  // The buttons read the inputs when tapped, never a copy from an older
  // repaint.
  selectionClose_->setTap([this] { invoke(inputs().onClearSelection); });
  back_->setTap([this] { invoke(inputs().onLeave); });
  avatar_->setTaps([this] { invoke(inputs().onOpenInfo); }, [this] { invoke(inputs().onOpenAutoDelete); });
  search_->setTap([this] { state_->openSearch(); });
  more_->setTap([this] {
    // The menu is anchored to the button's rectangle on the screen, so a hidden or empty button
    // has no place to offer and the tap is dropped.
    if (!more_->isVisible() || more_->size().isEmpty()) return;
    invoke(inputs().onChatMenu, QRectF(more_->mapToGlobal(QPoint(0, 0)), QSizeF(more_->size())));
  });
  // This button and the next have no member of their own and are found by object name. The names
  // must stay equal to those set when the selection bar was built.
  findChild<IconButton*>(QStringLiteral("deleteSelected"))->setTap([this] { invoke(inputs().onDeleteSelected); });
  findChild<IconButton*>(QStringLiteral("forwardSelected"))->setTap([this] { invoke(inputs().onForwardSelected); });

  ConversationState::PaneHost host;
  host.pane = this;
  // The dust effect works on the message list and asks for a plain refresh; refresh() in turn
  // reads from it which rows are dusting.
  dust_ = new PaneDust(messages_, [this] { refresh(false); }, timers_, this);
  host.disintegrate = [this](QStringList ids) { return dust_->disintegrate(std::move(ids)); };
  host.afterFrame = [this](std::function<void()> step) {
    // Queued, so the step runs on a later turn of the event loop, after the current handler has
    // returned. It waits for no particular paint. With the pane as context, a step still pending
    // when the pane is deleted is dropped.
    QMetaObject::invokeMethod(this, std::move(step), Qt::QueuedConnection);
  };
  host.focusComposer = [this] {
    // The field is hidden during search, selection and in read-only chats; the request is ignored
    // then.
    if (composer_->field()->isVisible()) composer_->field()->setFocus(Qt::OtherFocusReason);
  };
  host.composerAttached = [this] { return composer_->field()->isVisible(); };
  host.composerFocused = [this] { return composer_->field()->hasFocus(); };
  host.mentionScroll = [this]() -> std::optional<std::pair<double, double>> {
    // No value means no panel on screen, which the state can tell apart from a panel scrolled to
    // 0.
    if (!mentionPanel_->isVisible()) return std::nullopt;
    return std::make_pair(mentionPanel_->offset(), mentionPanel_->viewport());
  };
  host.scrollMentions = [this](double offset) { mentionPanel_->scrollTo(offset); };
  host.focusSearch = [this] {
    if (searchBar_->isVisible()) searchBar_->field()->setFocus(Qt::OtherFocusReason);
  };
  host.scroll = [this]() -> std::optional<ConversationState::ScrollMetrics> {
    // Without rows, or before the viewport has a height, there are no useful scroll figures, so
    // the state gets no value instead of zeros.
    if (messages_->rowCount() == 0 || messages_->viewport()->height() <= 0) return std::nullopt;
    const MessageList::Metrics m = messages_->metrics();
    return ConversationState::ScrollMetrics{m.offset, m.maxOffset, m.viewport};
  };
  host.jumpToOffset = [this](double offset) { messages_->setOffset(offset); };
  host.scrollBy = [this](double delta) { messages_->scrollBy(delta); };
  host.animateToOffset = [this](double offset, int ms, std::function<void()> done) {
    messages_->animateToOffset(offset, ms, std::move(done));
  };
  host.placedRows = [this] {
    QList<ConversationState::PlacedRow> out;
    // Copies the list's boxes into the state's own row type, which keeps the state free of the
    // list's types.
    for (const MessageList::Box& b : messages_->placedBoxes()) out << ConversationState::PlacedRow{b.id, b.top, b.height};
    return out;
  };
  host.offsetOfRow = [this](const QString& id) { return messages_->offsetOfRow(id); };
  host.revealRow = [this](const QString& id, std::function<void()> done) { messages_->revealRow(id, std::move(done)); };
  host.toast = [this](const QString& text) { zk_style::showCenterToast(this, text); };
  // Passes false because the inputs are the same: the stranger banner must survive a repaint that
  // the state asks for.
  host.repaint = [this] { refresh(false); };
  state_ = std::make_unique<ConversationState>(std::move(host), timers_);
  plainBubbles_ = std::make_unique<PlainForeignBubbles>();
  // With no line there are no endpoints to use, so the painter gets noService_ in their place. The
  // sticker painter below does the same.
  mediaBubbles_ = std::make_unique<MediaBubbles>(first.line ? first.line->endpoints() : noService_, first.downloads);
  mediaBubbles_->setHostMedia(first.media);
  // The plain painter is given at the start; each add() then names the kinds that a special
  // painter takes on. The painters are members of the pane and foreign_ refers to them, so they
  // have to stay alive as long as it is in use.
  foreign_ = std::make_unique<ForeignByKind>(*plainBubbles_);
  foreign_->add(*mediaBubbles_, {ForeignBubbles::Kind::visual, ForeignBubbles::Kind::album, ForeignBubbles::Kind::file});
  stickerBubbles_ = std::make_unique<StickerBubbles>(first.line ? first.line->endpoints() : noService_, timers_);
  foreign_->add(*stickerBubbles_, {ForeignBubbles::Kind::sticker});
  if (first.momentBubbles) {
    // The poster's name follows the home's naming at each layout.
    momentBubbles_ = first.momentBubbles([this](const MomentShare& share) {
      const auto& nameOf = inputs().momentName;
      // With no naming callback the share's own name is used, and its user id if that name is
      // empty.
      return nameOf ? nameOf(share) : (share.name.isEmpty() ? share.userID : share.name);
    });
  }
  // Moments get a painter only if the inputs bring a factory and it returns one.
  if (momentBubbles_) foreign_->add(*momentBubbles_, {ForeignBubbles::Kind::moment});
  channelBubbles_ = std::make_unique<ChannelCardBubbles>();
  channelBubbles_->setJoined([this](const QString& channelID) {
    const auto& joined = inputs().channelJoined;
    // Looked up at each call, so a channel joined later shows as such under newer inputs. Without
    // a callback a channel counts as not joined.
    return joined && joined(channelID);
  });
  foreign_->add(*channelBubbles_, {ForeignBubbles::Kind::channelCard});
  messages_->setForeign(foreign_.get());
  connect(messages_, &MessageList::scrolled, this, [this] {
    state_->onHistoryEdge();
    state_->onScrolled();
  });
  messages_->onJumpToQuote = [this](const TextMessage& m) { state_->jumpToQuote(m); };
  // A notice's pictures open in the viewer by themselves: they are no
  // messages of the chat, so nothing is replied to or forwarded.
  messages_->onOpenViewer = [this](const QList<TextMessage>& items, int index) {
    if (index < 0 || index >= items.size()) return;
    MediaViewerInputs in;
    in.items = items;
    in.initialIndex = index;
    // Copied out of the inputs, so the viewer's name lookup keeps working with this callback even
    // when the pane gets new inputs while the viewer is open.
    const auto label = inputs().senderLabel;
    in.nameOf = [label](const QString& userID) { return label ? label(userID) : QString(); };
    in.timeOf = inputs().clock;
    MediaViewer::open(this, std::move(in),
                      MediaViewerServices::standard(inputs().media, inputs().downloads, inputs().urls, inputs().line, inputs().videos));
  };
  // From here `first` is moved from and must not be read again.
  state_->create(std::move(first));
  // True, because the stranger banner has to be made for the first time.
  refresh(true);
}

Conversation::~Conversation() {
  // Hands back what the home state owns before any part goes.
  state_->remove();
  // The painters go with the pane's members, before the list.
  messages_->setForeign(nullptr);
  // Members are destroyed after this body while the child widgets still live. A late resize or
  // focus event would lead eventFilter() into placeListArea() or refresh(), which need state_.
  listArea_->removeEventFilter(this);
  list_->removeEventFilter(this);
  messages_->viewport()->removeEventFilter(this);
  composer_->field()->removeEventFilter(this);
}

// The order matters: refresh() reads the inputs back through the state, so the state must have the
// new ones first.
void Conversation::setInputs(ConversationInputs inputs) {
  state_->update(std::move(inputs));
  refresh(true);
}

// Looks up a part at any depth by the object name given in the constructor, such as "pinBarSlot"
// or "downJump"; an unknown name gives null.
QWidget* Conversation::part(const char* name) const { return findChild<QWidget*>(QLatin1String(name)); }

Conversation::HeaderState Conversation::headerState() const {
  // Search wins over a selection but does not clear it: with three messages selected, closing the
  // search brings the selection header back.
  if (state_->searching) return HeaderState::search;
  if (!inputs().selected.isEmpty()) return HeaderState::selection;
  return HeaderState::normal;
}

Conversation::BottomState Conversation::bottomState() const {
  if (state_->searching) return BottomState::none;
  // Read-only comes before the selection here, unlike in headerState(). With two messages selected
  // in a read-only chat the header shows the selection while the bottom keeps the read-only bar.
  if (inputs().readOnly) return BottomState::readOnly;
  if (!inputs().selected.isEmpty()) return BottomState::selection;
  return BottomState::composer;
}

// Works out the whole pane again from the inputs and the state instead of tracking what changed,
// so a focus change, a repaint request or a new language can all end here. newInputs matters to
// the stranger banner alone; only the constructor and setInputs() pass true.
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
  // What leads nowhere is not offered: the menu button goes without a
  // menu, and the avatar and title look tappable only with a page behind.
  more_->setVisible(bool(in.onChatMenu));
  const bool info = bool(in.onOpenInfo);
  // The avatar has two uses, so the hand also appears when only the auto-delete page can be opened
  // and a period is set.
  avatar_->setCursor(info || (in.autoDeleteDays > 0 && in.onOpenAutoDelete) ? Qt::PointingHandCursor : Qt::ArrowCursor);
  titleColumn_->setCursor(info ? Qt::PointingHandCursor : Qt::ArrowCursor);

  noticeBar_->setVisible(in.onOpenNotice.has_value() &&
                         (!in.groupNotice.trimmed().isEmpty() || !in.noticeImages.isEmpty()));
  // isVisible() would be false as long as the pane itself is not on screen, as in the
  // constructor's refresh. Asking relative to the pane tells whether the bar was just switched on.
  if (noticeBar_->isVisibleTo(this)) {
    QString line = in.groupNotice.trimmed();
    // The pair goes first, so that "a\r\nb" gets one space; replacing the single characters first
    // would leave two.
    line.replace(QLatin1String("\r\n"), QLatin1String(" "));
    line.replace(QLatin1Char('\n'), QLatin1Char(' '));
    line.replace(QLatin1Char('\r'), QLatin1Char(' '));
    // Reached when the notice has pictures but no text, since the bar is hidden with neither.
    if (line.isEmpty()) line = L(QStringLiteral("[图片]"));
    noticeBar_->set(line, in.noticeImages.isEmpty() ? QString() : in.noticeImages.first().url,
                    [this] { invoke(inputs().onOpenNotice); });
  }
  pinBar_->setVisible(!in.pins.isEmpty());
  if (!in.pins.isEmpty()) {
    // An index from 0, so the title adds one: index 1 of three pins reads 2/3. A single pin shows
    // no numbers.
    const int shown = st.shownPin();
    const GroupPin& pin = in.pins[shown];
    const int count = static_cast<int>(in.pins.size());
    QString title = count == 1 ? L(QStringLiteral("置顶消息"))
                               : L(QStringLiteral("置顶消息 %s/%s"), shown + 1, count);
    if (st.edited().contains(pin.id)) title += QStringLiteral(" · ") + L(QStringLiteral("已编辑"));
    const QString line = pin.name.isEmpty() ? pin.text : pin.name + QStringLiteral("：") + pin.text;
    chat_bars::PinBar::Handlers pinHandlers;
    pinHandlers.onTap = [this] { state_->tapPin(); };
    pinHandlers.onHold = [this] { openPinList(); };
    // The close button needs both the right to unpin and a callback to do it.
    if (in.mayUnpin && in.onUnpin) {
      pinHandlers.onClose = [this] {
        // Finds the shown pin at the moment of the tap, as it may have changed since this refresh.
        // The callback gets a copy, which stays valid even if new inputs replace the list
        // meanwhile.
        const int at = state_->shownPin();
        if (at >= 0 && inputs().onUnpin) invoke(*inputs().onUnpin, GroupPin(inputs().pins[at]));
      };
    }
    pinBar_->set(title, line, count, shown, st.pinFlash, std::move(pinHandlers));
  }
  {
    const int count = static_cast<int>(st.hits.size());
    QString label;
    // No query gives an empty label, a query without hits says so, and the third of five hits
    // reads 3/5.
    if (!st.query().isEmpty()) label = count == 0 ? L(QStringLiteral("没有找到")) : QStringLiteral("%1/%2").arg(st.hitIndex + 1).arg(count);
    // The two flags tell whether a step of +1 or of -1 is possible. With three hits, index 0 gives
    // true and false, index 2 false and true; a single hit gives neither.
    searchBar_->set(st.searchText, label, count >= 2 && st.hitIndex < count - 1, count >= 2 && st.hitIndex > 0);
  }
  if (newInputs) {
    // The home state makes the banner afresh with every set of inputs.
    if (strangerBar_) {
      // Hidden at once but deleted later, because new inputs may arrive from a handler of the
      // banner itself, which must still return into a living widget.
      strangerBar_->hide();
      strangerBar_->deleteLater();
      strangerBar_ = nullptr;
    }
    if (in.strangerBar && *in.strangerBar) {
      // Calls a copy, so the function stays alive while it runs even if the inputs change under
      // it. It may return null, and the slot then stays hidden.
      const std::function<QWidget*()> make = *in.strangerBar;
      strangerBar_ = make();
      if (strangerBar_) strangerHost_->layout()->addWidget(strangerBar_);
    }
  }
  strangerHost_->setVisible(!strangerBar_.isNull());

  const QList<Mention> mentions = st.visibleMentions();
  // Matching names alone are not enough: the panel belongs to the composer and goes away whenever
  // another bottom part, or none, takes its place.
  const bool mentionsShown = !mentions.isEmpty() && bottomState() == BottomState::composer;
  mentionPanel_->set(
      mentions, st.mentionHighlight(static_cast<int>(mentions.size())),
      [this](const Mention& m) { state_->pickMention(m); }, [this](int row) { state_->hoverMention(row); });
  // The buttons share the lower edge of the list with the mention panel and give way to it. Their
  // box shows only if at least one of the two has a reason to.
  jumpButtons_->setVisible(!st.searching && in.selected.isEmpty() && !mentionsShown &&
                           (st.showJumpDown || !in.unreadMentions.isEmpty()));
  mentionPanel_->setVisible(mentionsShown && in.selected.isEmpty());
  mentionJump_->setVisible(!in.unreadMentions.isEmpty());
  mentionJump_->setCount(static_cast<int>(in.unreadMentions.size()));
  downJump_->setVisible(st.showJumpDown);
  downJump_->setCount(st.newBelow);

  const BottomState bottom = bottomState();
  // Covers each state but none, so the line disappears only during search.
  bottomDivider_->setVisible(bottom == BottomState::readOnly || bottom == BottomState::selection ||
                             bottom == BottomState::composer);
  readOnlyBar_->setVisible(bottom == BottomState::readOnly);
  // The bar holds one action: joining, if offered, takes the place of the mute switch.
  if (in.onJoinChannel) {
    readOnlyBar_->set(L(QStringLiteral("加入频道")), *in.onJoinChannel);
  } else {
    // The label names what a tap will do, so a muted chat offers to turn notifications on.
    readOnlyBar_->set(in.muted ? L(QStringLiteral("打开通知")) : L(QStringLiteral("免打扰")),
                      in.onToggleMute ? *in.onToggleMute : std::function<void()>());
  }
  selectionBar_->setVisible(bottom == BottomState::selection);
  selectionCount_->setText(L(QStringLiteral("已选择 %s 条消息"), in.selected.size()));
  composer_->setVisible(bottom == BottomState::composer);
  // Divides by the scale to get design units: a window 1250 px wide at scale 1.25 counts as 1000.
  stickerBubbles_->setWindowWidth(window() ? window()->width() / scale() : width() / scale());
  composer_->set(in);

  messages_->setRows(in, st.shown(), message_list::paneFacts(st, dust_->dusting()));

  veil_->setVisible(st.dropHover);
  if (st.dropHover) veil_->raise();
  // Comes last because the panel's height depends on the mentions set above, and the size of the
  // button box on the state's current flags.
  placeListArea();
  update();
}

void Conversation::placeListArea() {
  const QRect area = listArea_->rect();
  wallpaper_->setGeometry(area);
  const QSize one = downJump_->sizeHint();
  const int gap = px(8);
  const int buttons = (state_->showJumpDown ? 1 : 0) + (inputs().unreadMentions.isEmpty() ? 0 : 1);
  // Counts the shown buttons for the height of their box. With buttons 48 px high, a gap of 8 and
  // both shown in an area 600 px high, h is 96 and the box starts at 496. With none shown it keeps
  // the height of one.
  const int h = std::max(1, buttons) * one.height();
  jumpButtons_->setGeometry(area.width() - one.width() - gap, area.height() - h - gap, one.width(), h);
  const int panel = mentionPanel_->panelHeight();
  mentionPanel_->setGeometry(0, area.height() - panel, area.width(), panel);
  jumpButtons_->raise();
  // Raised last, so the panel lies above the buttons as well as the list.
  mentionPanel_->raise();
}

void Conversation::restyle() {
  // Texts and sizes follow the language and the interface scale.
  refresh(false);
}

void Conversation::placeVeil() { veil_->setGeometry(rect()); }

void Conversation::resizeEvent(QResizeEvent* e) {
  ZkWidget::resizeEvent(e);
  if (stickerBubbles_) stickerBubbles_->setWindowWidth(window() ? window()->width() / scale() : width() / scale());
  placeVeil();
  placeListArea();
}

void Conversation::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), Zk::surface(*theme()));
}

// Only watches: each event is passed on to the base class, so the list and the field still handle
// it themselves.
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
    // Leaving the field closes the emoji panel, unless the field has the focus again by the time
    // this runs.
    if (inputs().smileOpen && !composer_->field()->hasFocus()) invoke(inputs().onCloseSmile);
    refresh(false);
  }
  // The suggestions show only while the composer has the keyboard.
  if (watched == composer_->field() && e->type() == QEvent::FocusIn) refresh(false);
  return ZkWidget::eventFilter(watched, e);
}

void Conversation::dropKeyboard() {
  if (composer_->field()->hasFocus()) composer_->field()->clearFocus();
  // The focus may sit outside the composer, in the search field for instance, so whichever widget
  // of the application holds it is cleared too.
  if (QWidget* holder = QApplication::focusWidget()) holder->clearFocus();
}

bool Conversation::deskEscape() { return state_->deskEscape(); }

void Conversation::openPinList() {
  // With fewer than two pins there is nothing to choose between.
  if (inputs().pins.size() < 2) return;
  // The task runs at once up to its first wait and nobody awaits its end, so this returns while
  // the menu is still open.
  choosePin().then([] {});
}

QCoro::Task<> Conversation::choosePin() {
  // The pane may be deleted while the menu is open. After the wait, only `self` may be used, and
  // only once it has been checked.
  QPointer<Conversation> self(this);
  QList<QWidget*> items;
  auto* head = new CenterText(13, 600);
  head->setText(L(QStringLiteral("置顶消息")));
  items << head;
  // Each row keeps its own copy of its pin, so the open menu does not depend on the inputs staying
  // the same.
  for (const GroupPin& pin : inputs().pins) items << new PinChoice(pin);
  const std::optional<QString> chosen = co_await zk_style::showCenterMenu<QString>(this, std::move(items));
  if (!self || !chosen) co_return;
  // Passes the id and not a position, as the pins may have been reordered while the menu was open.
  self->state_->choosePin(*chosen);
}

bool Conversation::deskType(const QString& character) { return state_->deskType(character); }

void Conversation::deskPaste() { state_->deskPaste(); }
