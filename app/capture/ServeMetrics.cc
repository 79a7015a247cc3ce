#include "app/capture/ServeMetrics.h"

#include <cstdio>

namespace brisvane::capture {

namespace {

std::string Number(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.6g", value);
  return text;
}

// A label's value, escaped as the format asks.
std::string Label(const std::string& value) {
  std::string out;
  for (char c : value) {
    if (c == '\\' || c == '"') out += '\\';
    if (c == '\n') {
      out += "\\n";
      continue;
    }
    out += c;
  }
  return out;
}

void Head(std::string& text, const char* name, const char* type, const char* help) {
  text += std::string("# HELP ") + name + " " + help + "\n# TYPE " + name + " " + type + "\n";
}

void Sample(std::string& text, const std::string& name, double value) {
  text += name + " " + Number(value) + "\n";
}

}  // namespace

const std::vector<double>& ServiceMetrics::Buckets() {
  static const std::vector<double> buckets = {0.05, 0.1, 0.25, 0.5, 1, 2.5, 5, 10, 30, 60, 120};
  return buckets;
}

void ServiceMetrics::Saved(double seconds) {
  ++saved_;
  ++count_;
  sum_ += seconds;
  for (std::size_t i = 0; i < buckets_.size(); ++i)
    if (seconds <= Buckets()[i]) ++buckets_[i];
}

void ServiceMetrics::Failed(const std::string& kind, double seconds) {
  ++failed_[kind.empty() ? "engine" : kind];
  ++count_;
  sum_ += seconds;
  for (std::size_t i = 0; i < buckets_.size(); ++i)
    if (seconds <= Buckets()[i]) ++buckets_[i];
}

void ServiceMetrics::Answered(int status) { ++answers_[status]; }

void ServiceMetrics::Refused(const std::string& range) { ++refused_[range]; }

double ServiceMetrics::MeanSeconds() const { return count_ ? sum_ / static_cast<double>(count_) : 1.0; }

std::string ServiceMetrics::Text(const ServiceGauges& gauges) const {
  std::string text;
  Head(text, "brisvane_pages_saved_total", "counter", "Pages saved and answered with their image.");
  Sample(text, "brisvane_pages_saved_total", static_cast<double>(saved_));
  Head(text, "brisvane_pages_failed_total", "counter", "Pages not saved, by the kind of their failure.");
  for (const auto& [kind, count] : failed_)
    Sample(text, "brisvane_pages_failed_total{kind=\"" + Label(kind) + "\"}", static_cast<double>(count));
  Head(text, "brisvane_responses_total", "counter", "Answers sent, by their HTTP status.");
  for (const auto& [status, count] : answers_)
    Sample(text, "brisvane_responses_total{code=\"" + std::to_string(status) + "\"}", static_cast<double>(count));
  Head(text, "brisvane_page_seconds", "histogram", "Seconds from a page's request to its end, waiting included.");
  for (std::size_t i = 0; i < buckets_.size(); ++i)
    Sample(text, "brisvane_page_seconds_bucket{le=\"" + Number(Buckets()[i]) + "\"}",
           static_cast<double>(buckets_[i]));
  Sample(text, "brisvane_page_seconds_bucket{le=\"+Inf\"}", static_cast<double>(count_));
  Sample(text, "brisvane_page_seconds_sum", sum_);
  Sample(text, "brisvane_page_seconds_count", static_cast<double>(count_));
  Head(text, "brisvane_queue_length", "gauge", "Requests waiting for a worker.");
  Sample(text, "brisvane_queue_length", static_cast<double>(gauges.queued));
  Head(text, "brisvane_workers_busy", "gauge", "Workers at work on a page.");
  Sample(text, "brisvane_workers_busy", static_cast<double>(gauges.busy));
  Head(text, "brisvane_workers_ready", "gauge", "Workers started and ready, at work or not.");
  Sample(text, "brisvane_workers_ready", static_cast<double>(gauges.ready));
  Head(text, "brisvane_workers", "gauge", "Workers the service keeps (--jobs).");
  Sample(text, "brisvane_workers", static_cast<double>(gauges.workers));
  Head(text, "brisvane_worker_restarts_total", "counter",
       "Workers started in place of others (replaced, died, or ended with a page given up).");
  Sample(text, "brisvane_worker_restarts_total", static_cast<double>(gauges.restarts));
  Head(text, "brisvane_addresses_refused_total", "counter",
       "Connections of pages to addresses off the public internet, refused, by range.");
  for (const auto& [range, count] : refused_)
    Sample(text, "brisvane_addresses_refused_total{range=\"" + Label(range) + "\"}", static_cast<double>(count));
  Head(text, "brisvane_connections", "gauge", "Client connections open.");
  Sample(text, "brisvane_connections", static_cast<double>(gauges.connections));
  Head(text, "brisvane_draining", "gauge", "1 while the service ends, answering what it has taken.");
  Sample(text, "brisvane_draining", gauges.draining ? 1 : 0);
  return text;
}

}  // namespace brisvane::capture
