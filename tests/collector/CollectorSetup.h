#pragma once

#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "collector/BrokerProcess.h"
#include "collector/TestSubscriber.h"
#include "support/ScratchFolder.h"

// A subscriber to everything the collectors publish at `broker`.
inline TestSubscriber::Options subscriberFor(const BrokerProcess& broker) {
    TestSubscriber::Options options;
    options.port = broker.port();
    options.user = broker.options().user;
    options.password = broker.options().password;
    options.filter = "vorn/#";
    options.caFile = broker.caFile();
    return options;
}

// A configuration of collector "test" at `broker`, its journals in the
// scratch folder, a [line NAME] for each of `lines` (name, port).
inline std::string configFile(const ScratchFolder& scratch, const BrokerProcess& broker,
                              const std::vector<std::pair<std::string, std::string>>& lines,
                              const std::string& devices = "1, 2") {
    const std::string path = scratch.file("collector.ini");
    std::ofstream file(path);
    file << "[broker]\nurl = " << broker.url() << "\nuser = " << broker.options().user
         << "\npassword_file = " << broker.passwordFile() << "\nname = test\n\n[collector]\n"
         << "journal = " << scratch.file("journal") << "\n";
    for (const auto& [name, port] : lines) {
        file << "\n[line " << name << "]\nport = " << port << "\ndevices = " << devices << "\n";
    }
    return path;
}
