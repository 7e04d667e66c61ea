/*
 * Adapts the message gateway and the platform's call channel to the two small interfaces a call
 * session talks to. Signals go through one adapter into the gateway's text sending; device
 * commands, permission questions, alerts and ring pushes go through the other, nearly all as plain
 * forwards. Both hold references, so the gateway or host handed in must outlive the adapter built
 * over it. The adapter classes are local to this unit, so callers get them through the two
 * factories at the end.
 */
#include "calls/call_ports.h"

#include <utility>

#include "core/im_gateway.h"
#include "core/platform_bridge.h"
#include "core/platform_bridge_io.h"

namespace {

class GatewayLine final : public CallLine {
 public:
  explicit GatewayLine(ImGateway& gateway) : gateway_(gateway) {}

  QCoro::Task<void> send(QString to, QString text, QString clientMsgID) override {
    ImGateway::TextOptions options;
    // The caller chooses the message ID and it is passed on unchanged, so the same signal sent
    // twice goes out under the same ID.
    options.clientMsgID = std::move(clientMsgID);
    options.recvUserID = std::move(to);
    options.serviceKind = QStringLiteral("call");
    // Nothing of this line is touched after the wait: the session that
    // owns it may be gone by then.
    auto sending = gateway_.sendText(std::move(text), std::move(options));
    co_await std::move(sending);
  }
  QString selfName() const override { return gateway_.selfName; }
  QString selfFace() const override { return gateway_.selfFace; }

 private:
  ImGateway& gateway_;
};

class NativeHost final : public CallHost {
 public:
  // With no host given, a CallNative over a null channel is made and owned here, so the forwards
  // below need no null check. `own_` is declared before `host_` and is therefore set first;
  // swapping the two members would bind `host_` through a pointer not yet built.
  NativeHost(NetLine line, Session session, CallNative* host)
      : line_(line), session_(std::move(session)), own_(host ? nullptr : std::make_unique<CallNative>(nullptr)),
        host_(host ? *host : *own_) {}

  void keepAwake(bool on) override { host_.keepAwake(on); }
  void ended() override { host_.ended(); }
  void connected() override { host_.connected(); }
  void playCue(const QString& name) override { host_.playCue(name); }
  void setProximity(bool on) override { host_.setProximity(on); }
  void setSpeaker(bool on) override { host_.setSpeaker(on); }
  void ringStart(bool outgoing) override { host_.ringStart(outgoing); }
  void ringStop() override { host_.ringStop(); }
  void showOutgoing(const QString& callID, const QString& face, const QString& name, bool video) override {
    host_.showOutgoing(callID, face, name, video);
  }
  void showIncoming(const QString& callID, const QString& face, const QString& name, bool video) override {
    host_.showIncoming(callID, face, name, video);
  }
  QCoro::Task<bool> requestMedia(bool video) override { return host_.requestMedia(video); }
  QCoro::Task<call_native::MediaStatus> mediaStatus() override { return host_.mediaStatus(); }
  void openSettings(const QString& pane) override { host_.openSettings(pane); }
  void alert(const QString& title, const QString& body) override { platform_bridge::showAlert(host_.media(), title, body); }
  void keepAlive() override { platform_bridge_io::bridgeKeepAlive(host_.media()); }
  // A push outlives the call that sent it: the peer's phone must hear a
  // cancel even when this account view has gone since.
  void ring(const call_api::Ring& ring) override { call_api::ring(line_, ring, session_); }

 private:
  NetLine line_;
  Session session_;
  std::unique_ptr<CallNative> own_;
  CallNative& host_;
};

}  // namespace

namespace call_ports {

std::unique_ptr<CallLine> gatewayLine(ImGateway& gateway) { return std::make_unique<GatewayLine>(gateway); }
std::unique_ptr<CallHost> nativeHost(NetLine line, Session session, CallNative* host) {
  return std::make_unique<NativeHost>(line, std::move(session), host);
}

}  // namespace call_ports
