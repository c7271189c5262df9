// The reference generator on a thread of its own: one per Generate Reference
// dialog, configured and started anew for each generation. It reaches the
// GUI only through its four signals, queued to the receiver's thread in the
// order sent: `progress`, `log`, then `generated` (the path written) or
// `error` (the reason). A cancelled run sends neither of the last two.
//
// configure and request_stop are called on the GUI thread; configure only
// while the thread is not running. The object is made without a parent and
// must never be destroyed while it runs: an owner that cannot wait lets it
// delete itself when it ends (see GenerateReferenceDialog).
#pragma once

#include <QString>
#include <QThread>

#include "core/common/pyjson.h"
#include "core/processing/reference_generator.h"

namespace qv {

class ReferenceGeneratorThread : public QThread {
  Q_OBJECT

 public:
  // `io` replaces what a run reads (tests); the default is the real files.
  explicit ReferenceGeneratorThread(ReferenceGenerator::Io io = {});

  void configure(const QString& folder, const QString& outfile, double start_ms, double end_ms,
                 const Json& source_config);
  // Any thread, any time: the run stops before its next file.
  void request_stop() { core_.request_stop(); }

  ReferenceGenerator& core() { return core_; }

 signals:
  void progress(int done, int total);
  void log(const QString& line);
  // The generator's own "finished": QThread::finished is the end of the thread.
  void generated(const QString& path);
  void error(const QString& reason);

 protected:
  void run() override;

 private:
  ReferenceGenerator core_;
};

}  // namespace qv
