#include "qt/app/alarm_sounder.h"

#include <QAudioDevice>
#include <QFile>
#include <QMediaDevices>
#include <QSoundEffect>
#include <QTemporaryDir>
#include <QUrl>
#include <cctype>
#include <cmath>
#include <map>
#include <numbers>

namespace qv {

namespace {

const std::map<char, std::string_view>& morse_table() {
  static const std::map<char, std::string_view> t = {
      {'A', ".-"},    {'B', "-..."},  {'C', "-.-."},  {'D', "-.."},   {'E', "."},
      {'F', "..-."},  {'G', "--."},   {'H', "...."},  {'I', ".."},    {'J', ".---"},
      {'K', "-.-"},   {'L', ".-.."},  {'M', "--"},    {'N', "-."},    {'O', "---"},
      {'P', ".--."},  {'Q', "--.-"},  {'R', ".-."},   {'S', "..."},   {'T', "-"},
      {'U', "..-"},   {'V', "...-"},  {'W', ".--"},   {'X', "-..-"},  {'Y', "-.--"},
      {'Z', "--.."},  {'0', "-----"}, {'1', ".----"}, {'2', "..---"}, {'3', "...--"},
      {'4', "....-"}, {'5', "....."}, {'6', "-...."}, {'7', "--..."}, {'8', "---.."},
      {'9', "----."}};
  return t;
}

void put_le(QByteArray& out, std::uint32_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) out.append(static_cast<char>((v >> (8 * i)) & 0xFF));
}

}  // namespace

QByteArray morse_wav(std::string_view word, int sample_rate, int unit_ms, double tone_hz) {
  const int unit = sample_rate * unit_ms / 1000;
  // Units of tone (positive) and of silence (negative), in order.
  std::vector<int> spans;
  bool first_letter = true;
  for (char c : word) {
    const auto it =
        morse_table().find(static_cast<char>(std::toupper(static_cast<unsigned char>(c))));
    if (it == morse_table().end()) continue;
    if (!first_letter) spans.push_back(-3);
    first_letter = false;
    for (std::size_t i = 0; i < it->second.size(); ++i) {
      if (i) spans.push_back(-1);
      spans.push_back(it->second[i] == '.' ? 1 : 3);
    }
  }
  spans.push_back(-7);

  std::vector<std::int16_t> pcm;
  const int ramp = std::max(1, sample_rate / 200);  // 5 ms edges: no clicks
  for (int s : spans) {
    const int n = std::abs(s) * unit;
    for (int i = 0; i < n; ++i) {
      double v = 0.0;
      if (s > 0) {
        const double edge = std::min({1.0, double(i) / ramp, double(n - 1 - i) / ramp});
        v = 0.5 * edge * std::sin(2.0 * std::numbers::pi * tone_hz * i / sample_rate);
      }
      pcm.push_back(static_cast<std::int16_t>(std::lround(v * 32767.0)));
    }
  }

  QByteArray out;
  const auto data_bytes = static_cast<std::uint32_t>(pcm.size() * 2);
  out.append("RIFF");
  put_le(out, 36 + data_bytes, 4);
  out.append("WAVEfmt ");
  put_le(out, 16, 4);
  put_le(out, 1, 2);  // PCM
  put_le(out, 1, 2);  // mono
  put_le(out, static_cast<std::uint32_t>(sample_rate), 4);
  put_le(out, static_cast<std::uint32_t>(sample_rate * 2), 4);
  put_le(out, 2, 2);
  put_le(out, 16, 2);
  out.append("data");
  put_le(out, data_bytes, 4);
  for (std::int16_t v : pcm) put_le(out, static_cast<std::uint16_t>(v), 2);
  return out;
}

MorseSounder::MorseSounder(std::function<void(const std::string&)> log,
                           std::function<bool()> has_device, QObject* parent)
    : QObject(parent), log_(std::move(log)), has_device_(std::move(has_device)) {
  if (!has_device_) has_device_ = [] { return !QMediaDevices::audioOutputs().isEmpty(); };
}

MorseSounder::~MorseSounder() {
  if (effect_) effect_->stop();
}

void MorseSounder::fail(const std::string& why) {
  if (failed_) return;
  failed_ = true;
  if (effect_) effect_->stop();
  if (log_) log_("Alarm sound failed: " + why + " - the alarm stays silent.");
}

void MorseSounder::start() {
  if (failed_) return;
  if (!has_device_()) {
    fail("no audio output device");
    return;
  }
  if (!effect_) {
    dir_ = std::make_unique<QTemporaryDir>();
    const QString path = dir_->isValid() ? dir_->filePath("airleak.wav") : QString();
    QFile f(path);
    if (path.isEmpty() || !f.open(QIODevice::WriteOnly) || f.write(morse_wav(WORD)) < 0) {
      fail("cannot write the tone file");
      return;
    }
    f.close();
    effect_ = new QSoundEffect(this);
    connect(effect_, &QSoundEffect::statusChanged, this, [this] {
      if (effect_->status() == QSoundEffect::Error) fail("the sound player reported an error");
    });
    effect_->setLoopCount(QSoundEffect::Infinite);
    effect_->setSource(QUrl::fromLocalFile(path));
  }
  if (!effect_->isPlaying()) effect_->play();
}

void MorseSounder::stop() {
  if (effect_) effect_->stop();
}

bool MorseSounder::playing() const { return effect_ && !failed_ && effect_->isPlaying(); }

}  // namespace qv
