// A scripted neighbour watcher: it records every shot it is fed, answers
// with the transitions a test queued for a (panel, index), keeps the events
// a test puts on view, and answers Noticed and Ignore by the rule's terms
// (an ended alarm that is noticed is ignored as well).
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/app/neighbour_check.h"

namespace qv::testsupport {

struct FedShot {
  long long panel = 0;
  long long index = 0;
  std::optional<double> sp;
  std::vector<float> row;
  double limit = 0;
  std::string name;
};

// What the watchers made by one component share with the test.
struct FakeWatchWorld {
  std::vector<FedShot> fed;
  std::map<std::pair<long long, long long>, std::vector<neighbour_watch::WatchStep>> steps;
  std::map<long long, neighbour_watch::HydrophoneLayout> layouts;  // set_layout calls
  int made = 0;
  bool refuse_make = false;
  std::optional<long long> throw_at_index;  // add_shot throws there
  neighbour_watch::NeighbourWatchConfig last_cfg;
};

class FakeWatcher : public neighbour_watch::Watcher {
 public:
  FakeWatcher(FakeWatchWorld& world, const neighbour_watch::NeighbourWatchConfig& cfg)
      : w_(world), cfg_(cfg) {}

  neighbour_watch::NeighbourWatchConfig& cfg() override { return cfg_; }
  long long stamp() const override { return stamp_; }
  bool has_layout(long long panel) const override { return channels_.count(panel) > 0; }
  void set_layout(long long panel, const neighbour_watch::HydrophoneLayout& layout,
                  const std::vector<long long>& channels) override {
    w_.layouts[panel] = layout;
    channels_[panel] = channels;
  }
  std::vector<long long> channels(long long panel) const override {
    const auto it = channels_.find(panel);
    return it == channels_.end() ? std::vector<long long>{} : it->second;
  }
  std::vector<neighbour_watch::WatchStep> add_shot(long long panel, long long index,
                                                   std::optional<double> sp,
                                                   const std::vector<float>& row, double limit,
                                                   const std::string& name) override {
    if (w_.throw_at_index && *w_.throw_at_index == index)
      throw std::out_of_range("row longer than the layout");
    w_.fed.push_back({panel, index, sp, row, limit, name});
    const auto it = w_.steps.find({panel, index});
    if (it == w_.steps.end()) return {};
    for (const auto& s : it->second) put(s.event);
    ++stamp_;
    return it->second;
  }
  std::vector<neighbour_watch::Event> events() const override { return events_; }
  std::vector<neighbour_watch::Event> unacknowledged() const override {
    std::vector<neighbour_watch::Event> out;
    for (const auto& e : events_)
      if (e.state == neighbour_watch::ALARM && !e.acknowledged) out.push_back(e);
    return out;
  }
  std::vector<neighbour_watch::Event> calling() const override {
    std::vector<neighbour_watch::Event> out;
    for (const auto& e : unacknowledged())
      if (!e.noticed) out.push_back(e);
    return out;
  }
  int notice() override {
    int n = 0;
    for (auto& e : events_) {
      if (e.state != neighbour_watch::ALARM || e.noticed || e.acknowledged) continue;
      e.noticed = true;
      if (ended.count(e.id)) e.acknowledged = true;
      ++n;
    }
    if (n) ++stamp_;
    return n;
  }
  int acknowledge() override {
    int n = 0;
    for (auto& e : events_) {
      if (e.state != neighbour_watch::ALARM || e.acknowledged) continue;
      e.acknowledged = true;
      ++n;
    }
    if (n) ++stamp_;
    return n;
  }

  // Puts an event on view (replacing one of its id).
  void put(const neighbour_watch::Event& ev) {
    for (auto& e : events_)
      if (e.id == ev.id) {
        e = ev;
        return;
      }
    events_.push_back(ev);
  }
  void bump() { ++stamp_; }
  std::set<long long> ended;

 private:
  FakeWatchWorld& w_;
  neighbour_watch::NeighbourWatchConfig cfg_;
  long long stamp_ = 0;
  std::map<long long, std::vector<long long>> channels_;
  std::vector<neighbour_watch::Event> events_;
};

// "<name> ch <hydrophones> at <limit> shots <onset>-<last>": enough to tell
// which event, source and limit a line was made of.
inline std::string fake_describe(const neighbour_watch::Event& ev, const std::string& name,
                                 double limit) {
  std::string hs;
  for (long long h : ev.hydrophones) hs += (hs.empty() ? "" : ",") + std::to_string(h);
  char lim[32];
  std::snprintf(lim, sizeof lim, "%.3f", limit);
  return name + " ch " + hs + " at " + lim + " shots " + std::to_string(ev.onset_index) + "-" +
         std::to_string(ev.last_index);
}

inline neighbour_watch::NeighbourComponent fake_component(FakeWatchWorld& world,
                                                          FakeWatcher** latest = nullptr) {
  neighbour_watch::NeighbourComponent c;
  c.make_watcher = [&world, latest](const neighbour_watch::NeighbourWatchConfig& cfg)
      -> std::unique_ptr<neighbour_watch::Watcher> {
    if (world.refuse_make) throw std::runtime_error("rule tables missing");
    ++world.made;
    world.last_cfg = cfg;
    auto w = std::make_unique<FakeWatcher>(world, cfg);
    if (latest) *latest = w.get();
    return w;
  };
  c.layout_from_source_config = [](const Json& src) {
    // One sub-array, one cluster per gun record's channels.
    neighbour_watch::HydrophoneLayout l(1);
    if (src.contains("subarrays"))
      for (const auto& [sid, sa] : src.at("subarrays").items()) {
        (void)sid;
        if (!sa.contains("guns")) continue;
        for (const auto& [gid, g] : sa.at("guns").items()) {
          (void)gid;
          std::vector<long long> cl;
          if (g.contains("nfh_channels"))
            for (const auto& ch : g.at("nfh_channels")) cl.push_back(ch.get<long long>());
          l[0].push_back(cl);
        }
      }
    return l;
  };
  c.describe = fake_describe;
  return c;
}

inline neighbour_watch::Event alarm_event(long long id, long long panel,
                                          std::vector<long long> hydrophones, long long onset,
                                          long long last) {
  neighbour_watch::Event e;
  e.id = id;
  e.panel = panel;
  e.state = neighbour_watch::ALARM;
  e.hydrophones = std::move(hydrophones);
  e.onset_index = onset;
  e.last_index = last;
  return e;
}

}  // namespace qv::testsupport
