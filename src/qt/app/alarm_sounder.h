// The neighbour alarm's sound: the word AIRLEAK in Morse, played on a loop
// through the system's sound player (Qt Multimedia) until stopped. start()
// and stop() may be called at any time, in any order, and never fail. A
// player that cannot play (no audio device, a player error) is reported once
// through the log and the sounder stays silent from then on. GUI thread only.
#pragma once

#include <QByteArray>
#include <QObject>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

class QSoundEffect;
class QTemporaryDir;

namespace qv {

class AlarmSounder {
 public:
  virtual ~AlarmSounder() = default;
  virtual void start() = 0;
  virtual void stop() = 0;
};

// A mono 16-bit WAV file of `word` in Morse (letters and digits): a dot is
// one unit of tone, a dash three, one unit between signs, three between
// letters, and seven of silence after the word so that a loop keeps the gap.
QByteArray morse_wav(std::string_view word, int sample_rate = 22050, int unit_ms = 70,
                     double tone_hz = 750.0);

class MorseSounder final : public QObject, public AlarmSounder {
  Q_OBJECT
 public:
  inline static constexpr std::string_view WORD = "AIRLEAK";
  // `has_device`: whether an audio output exists (none given: ask the system).
  explicit MorseSounder(std::function<void(const std::string&)> log,
                        std::function<bool()> has_device = {}, QObject* parent = nullptr);
  ~MorseSounder() override;

  void start() override;
  void stop() override;
  bool playing() const;
  bool failed() const { return failed_; }

 private:
  void fail(const std::string& why);

  std::function<void(const std::string&)> log_;
  std::function<bool()> has_device_;
  std::unique_ptr<QTemporaryDir> dir_;
  QSoundEffect* effect_ = nullptr;
  bool failed_ = false;
};

}  // namespace qv
