#pragma once

// What the service counts, and its /metrics page in Prometheus's text
// format (version 0.0.4).

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace brisvane::capture {

// The moment's figures, asked for as the page is written.
struct ServiceGauges {
  std::size_t queued = 0;    // requests waiting for a worker
  std::size_t busy = 0;      // workers at work on a page
  std::size_t ready = 0;     // workers started and ready
  std::size_t workers = 0;   // --jobs
  std::size_t restarts = 0;  // workers started beyond the first --jobs
  std::size_t connections = 0;
  bool draining = false;
};

class ServiceMetrics {
 public:
  // The upper bounds of the page seconds histogram's buckets.
  static const std::vector<double>& Buckets();

  // A page saved and answered, in `seconds` from its request to its image.
  void Saved(double seconds);
  // A page not saved, of a kind (PageSaveResult::kind, or the service's own:
  // "forbidden", "cancelled").
  void Failed(const std::string& kind, double seconds);
  // An answer of this status.
  void Answered(int status);
  // A connection of a page refused by the guard, of the range named.
  void Refused(const std::string& range);

  std::string Text(const ServiceGauges& gauges) const;

  // For the Retry-After of a full queue: the mean seconds of a page so far
  // (1 before any).
  double MeanSeconds() const;

 private:
  std::uint64_t saved_ = 0;
  std::map<std::string, std::uint64_t> failed_;
  std::map<int, std::uint64_t> answers_;
  std::map<std::string, std::uint64_t> refused_;
  std::vector<std::uint64_t> buckets_ = std::vector<std::uint64_t>(Buckets().size(), 0);
  std::uint64_t count_ = 0;
  double sum_ = 0;
};

}  // namespace brisvane::capture
