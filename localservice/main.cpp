#include <cstdio>

#include <QCommandLineParser>
#include <QCoreApplication>

#include "local_service.h"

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
  parser.process(app);

  bool ok = false;
  const uint port = parser.value(portOption).toUInt(&ok);
  if (!ok || port > 65535) {
    std::fprintf(stderr, "bad port: %s\n", qPrintable(parser.value(portOption)));
    return 2;
  }
  localservice::LocalService service;
  QObject::connect(&service.state(), &localservice::ServiceState::codeSent,
                   [](const QString& email, const QString& code, int usedFor) {
                     std::printf("code %s for %s (usedFor %d)\n", qPrintable(code), qPrintable(email), usedFor);
                     std::fflush(stdout);
                   });
  if (service.listen(static_cast<quint16>(port)) == 0) {
    std::fprintf(stderr, "cannot listen on 127.0.0.1:%u\n", port);
    return 1;
  }
  std::printf("pavlor-localservice listening on %s\n", qPrintable(service.baseUrl()));
  std::fflush(stdout);
  return app.exec();
}
