#pragma once

// What the options that take a text set, each checked, as the table of
// every option (Options.cc) names them; and a device's settings, put in
// where the command line gave none.

#include <string>

#include "app/capture/OptionTypes.h"

namespace brisvane::capture::setters {

// A text kept as given, of the page or of the run.
template <std::string PageOptions::*Field>
bool PageText(const std::string&, const std::string& value, Options& o, std::string&) {
  o.page.*Field = value;
  return true;
}

template <std::string Options::*Field>
bool RunText(const std::string&, const std::string& value, Options& o, std::string&) {
  o.*Field = value;
  return true;
}

bool AddHidden(const std::string&, const std::string& value, Options& o, std::string&);
bool SetList(const std::string&, const std::string& value, Options& o, std::string&);
bool SetUserAgent(const std::string& name, const std::string& value, Options& o, std::string& error);
bool AddHeader(const std::string&, const std::string& value, Options& o, std::string& error);
bool AddCookie(const std::string&, const std::string& value, Options& o, std::string& error);
bool SetAuthFile(const std::string& name, const std::string& value, Options& o, std::string& error);
bool AddStyle(const std::string& name, const std::string& value, Options& o, std::string& error);
bool AddScript(const std::string& name, const std::string& value, Options& o, std::string& error);
bool AddBlockList(const std::string& name, const std::string& value, Options& o, std::string& error);
bool SetShard(const std::string& name, const std::string& value, Options& o, std::string& error);
bool SetServe(const std::string&, const std::string& value, Options& o, std::string&);
bool AddClick(const std::string&, const std::string& value, Options& o, std::string&);
bool AddRemoved(const std::string&, const std::string& value, Options& o, std::string&);
bool SetOutputDir(const std::string& name, const std::string& value, Options& o, std::string& error);
bool SetProxy(const std::string&, const std::string& value, Options& o, std::string& error);
bool SetFormat(const std::string& name, const std::string& value, Options& o, std::string& error);
bool SetPaper(const std::string& name, const std::string& value, Options& o, std::string& error);
bool SetDevice(const std::string& name, const std::string& value, Options& o, std::string& error);

void ApplyDevice(Options& o);

}  // namespace brisvane::capture::setters
