/*
 * Starts the service and the call room server in one process and runs them until the event loop
 * ends. It reads both ports from the command line, connects the printing of verification codes,
 * listens for the service, then for the rooms, and stores the room server's address in the call
 * state. Bad port values exit with 2, a failed listen with 1.
 */
#include <cstdio>

#include <QCommandLineParser>
#include <QCoreApplication>

#include "call_state.h"
#include "local_service.h"
#include "rtc/room_server.h"

// Runs the stand-in service on 127.0.0.1 until interrupted. Verification
// codes go to standard output: nothing sends e-mail here.
int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  QCoreApplication::setApplicationName(QStringLiteral("pavlor-localservice"));
  QCommandLineParser parser;
  parser.setApplicationDescription(QStringLiteral("Stand-in of the Pavlor service on 127.0.0.1"));
  parser.addHelpOption();
  QCommandLineOption portOption(QStringList{QStringLiteral("p"), QStringLiteral("port")},
                                QStringLiteral("Port to listen on (0 picks a free one)."), QStringLiteral("port"),
                                QStringLiteral("10080"));
  parser.addOption(portOption);
  QCommandLineOption rtcPortOption(QStringLiteral("rtc-port"),
                                   QStringLiteral("Port of the call room server (0 picks a free one)."),
                                   QStringLiteral("port"), QStringLiteral("7880"));
  parser.addOption(rtcPortOption);
  // Handles --help and unknown options by itself and exits the process then.
  parser.process(app);

  bool ok = false;
  const uint port = parser.value(portOption).toUInt(&ok);
  // Checked before the cast to 16 bits, which would wrap: 70000 would become port 4464.
  if (!ok || port > 65535) {
    std::fprintf(stderr, "bad port: %s\n", qPrintable(parser.value(portOption)));
    return 2;
  }
  const uint rtcPort = parser.value(rtcPortOption).toUInt(&ok);
  if (!ok || rtcPort > 65535) {
    std::fprintf(stderr, "bad room server port: %s\n", qPrintable(parser.value(rtcPortOption)));
    return 2;
  }
  localservice::LocalService service;
  QObject::connect(&service.state(), &localservice::ServiceState::codeSent,
                   [](const QString& email, const QString& code, int usedFor) {
                     std::printf("code %s for %s (usedFor %d)\n", qPrintable(code), qPrintable(email), usedFor);
                     // Output to a pipe is buffered, so without the flush a reader could wait long
                     // for the code.
                     std::fflush(stdout);
                   });
  if (service.listen(static_cast<quint16>(port)) == 0) {
    std::fprintf(stderr, "cannot listen on 127.0.0.1:%u\n", port);
    return 1;
  }
  localservice::CallState& calls = localservice::CallState::of(service.state());
  // Takes its key and secret from the call state, so both sides work with the same pair.
  localservice::rtc::RoomServer rooms(calls.apiKey, calls.apiSecret);
  if (rooms.listen(static_cast<quint16>(rtcPort)) == 0) {
    std::fprintf(stderr, "cannot listen on 127.0.0.1:%u for the room server\n", rtcPort);
    return 1;
  }
  // Set after listen, because with port 0 the real port is not known earlier.
  calls.roomServer = rooms.url();
  std::printf("pavlor-localservice listening on %s\n", qPrintable(service.baseUrl()));
  std::printf("call room server on %s\n", qPrintable(rooms.url()));
  std::fflush(stdout);
  return app.exec();
}
