#include <QApplication>

#include "engine/engine.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  engine::Engine engine;
  QWidget window;
  window.resize(960, 680);
  auto* view = engine.takeView();
  view->setParent(&window);
  view->resize(window.size());
  window.show();
  if (!engine.run(engine::Engine::defaultLibraryPath())) return 2;
  return app.exec();
}
