// The program. Its start-up sequence (theme, error handlers, project choice,
// main window) is built on this entry point as those parts land.
#include <QApplication>
#include <QTextStream>

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QApplication::setOrganizationName("Velmora");
  QApplication::setApplicationName("Quorvane");
  QTextStream(stdout) << "Quorvane " << QUORVANE_VERSION << "\n";
  return 0;
}
