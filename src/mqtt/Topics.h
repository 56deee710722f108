#pragma once

#include <string>

// A topic level made from a name: '+', '#' and '/' are filters and
// separators and NUL ends C strings, so each becomes '_'; an empty name
// becomes "_".
std::string topicLevel(const std::string& name);

// The prefix of every topic: its levels made safe as topicLevel() does,
// the '/' between them kept, none empty ("plant//vorn/" is "plant/vorn").
std::string topicPrefix(const std::string& prefix);

// The topics of one collector: <prefix>/<collector>/...
class CollectorTopics {
  public:
    // `prefix` as topicPrefix() makes it; `collector` one level.
    CollectorTopics(const std::string& prefix, const std::string& collector);
    // Retained "online"/"offline"; the last will says "offline".
    std::string status() const;
    // One device's samples; `device` is its journal key ("sn4321", "addr1").
    std::string samples(const std::string& device) const;
    // Retained "online"/"offline": whether the device answers.
    std::string availability(const std::string& device) const;
    // One device's audit trail, an event a message.
    std::string event(const std::string& device) const;

  private:
    std::string base_;
};
