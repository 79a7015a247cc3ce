#pragma once

// Filter lists in the syntax of EasyList and EasyPrivacy (Adblock Plus's,
// with uBlock Origin's aliases) translated into the web engine's content
// blocker rules: a JSON array of triggers and actions that the engine
// compiles itself. What the engine cannot express is counted and left
// out, never approximated by a rule that blocks more or less than the
// list says. Pure text in, text out: nothing of the engine in here.

#include <cstddef>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace brisvane {

struct FilterConversion {
  // The engine's rules, in the order it needs them (an exception after
  // what it excepts): one JSON object a line, in a JSON array.
  std::string json;
  std::size_t engineRules = 0;  // objects in `json`
  std::size_t translated = 0;   // filters of the list that gave rules
  // The generic hiding rules whose selector needs an id or a class, kept
  // out of the engine (which would give every page and frame all of them
  // as one style sheet) and applied to a page only where it has the id or
  // class: one "KEY SELECTOR" a line, sorted, KEY "#id" or ".class" in
  // lower case (see GenericHiding.h).
  std::string hidingTable;
  std::size_t tableSelectors = 0;  // lines in `hidingTable`
  // Filters left out, by why (a filter line may be no filter at all:
  // blank lines and comments are neither translated nor skipped).
  std::map<std::string, std::size_t> skipped;

  std::size_t Skipped() const;
};

// Translates the whole text of a filter list.
FilterConversion ConvertFilterList(std::string_view text);

// The engine's address patterns (regular expressions of the subset its
// content blocker takes) for a filter's address part ("||ads.example^",
// "/banner/*/img", "|http://x.example/ad.js|"), matching together as the
// filter does, case aside: one, or two for a separator at its end (a
// separator, or the end); none with `why` set when there is no such.
std::vector<std::string> AddressPatterns(std::string_view filter, std::string& why);

// Bumped whenever the translation changes, so that lists compiled by an
// older one are compiled again.
constexpr int kFilterConverterVersion = 4;

// The id of an element that the engine hides wherever the list's generic
// hiding holds (it is cancelled by the same exceptions): what tells a
// document whether `hidingTable` is for it.
constexpr char kGenericHidingProbe[] = "brisvane-generic-hiding";

// The id or class that every element a selector matches, or one of its
// ancestors or siblings before it, must have ("#ad-top", ".banner-ad";
// ".sponsor" for "div.sponsor > a"), in lower case; "" when there is none
// to be sure of (attributes or tags alone, a list of selectors, escapes).
std::string HidingKey(std::string_view selector);

}  // namespace brisvane
