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
  NativeHost(NetLine line, Session session) : line_(line), session_(std::move(session)) {}

  void keepAwake(bool on) override { call_native::keepAwake(on); }
  void ended() override { call_native::ended(); }
  void connected() override { call_native::connected(); }
  void playCue(const QString& name) override { call_native::playCue(name); }
  void setProximity(bool on) override { call_native::setProximity(on); }
  void setSpeaker(bool on) override { call_native::setSpeaker(on); }
  void ringStart(bool outgoing) override { call_native::ringStart(outgoing); }
  void ringStop() override { call_native::ringStop(); }
  void showOutgoing(const QString& callID, const QString& face, const QString& name, bool video) override {
    call_native::showOutgoing(callID, face, name, video);
  }
  void showIncoming(const QString& callID, const QString& face, const QString& name, bool video) override {
    call_native::showIncoming(callID, face, name, video);
  }
  QCoro::Task<bool> requestMedia(bool video) override { return call_native::requestMedia(video); }
  QCoro::Task<call_native::MediaStatus> mediaStatus() override { return call_native::mediaStatus(); }
  void openSettings(const QString& pane) override { call_native::openSettings(pane); }
  void alert(const QString& title, const QString& body) override { platform_bridge::showAlert(title, body); }
  void keepAlive() override { platform_bridge_io::bridgeKeepAlive(); }
  // A push outlives the call that sent it: the peer's phone must hear a
  // cancel even when this account view has gone since.
  void ring(const call_api::Ring& ring) override { call_api::ring(line_, ring, session_); }

 private:
  NetLine line_;
  Session session_;
};

}  // namespace

namespace call_ports {

std::unique_ptr<CallLine> gatewayLine(ImGateway& gateway) { return std::make_unique<GatewayLine>(gateway); }
std::unique_ptr<CallHost> nativeHost(NetLine line, Session session) {
  return std::make_unique<NativeHost>(line, std::move(session));
}

}  // namespace call_ports
