#include "qt/processing/reference_generator_thread.h"

#include "qt/common/guarded.h"

namespace qv {

namespace {

QString q(const std::string& s) { return QString::fromStdString(s); }

}  // namespace

ReferenceGeneratorThread::ReferenceGeneratorThread(ReferenceGenerator::Io io)
    : QThread(nullptr),
      core_(
          ReferenceGenerator::Events{[this](int done, int total) { emit progress(done, total); },
                                     [this](const std::string& line) { emit log(q(line)); },
                                     [this](const std::string& path) { emit generated(q(path)); },
                                     [this](const std::string& reason) { emit error(q(reason)); }},
          std::move(io)) {}

void ReferenceGeneratorThread::configure(const QString& folder, const QString& outfile,
                                         double start_ms, double end_ms,
                                         const Json& source_config) {
  core_.configure(folder.toStdString(), outfile.toStdString(), start_ms, end_ms, source_config);
}

void ReferenceGeneratorThread::run() {
  guarded([this] { core_.run(); });
}

}  // namespace qv
