/*
 * Checks how configuration text, command-line arguments and broker URLs become settings, or one
 * exact line of error text. Two helpers run the file parser and the argument parser and turn a
 * thrown ConfigError into a string, so tables of bad input can be compared with the full wording.
 * Good input is parsed and its fields examined, and one test also prints the settings and parses
 * the result again. The texts are parsed from memory, apart from the password file, the shipped
 * example and the paths given to --config. One test changes an environment variable of the whole
 * process and has to put it back.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "collector/Collector.h"
#include "collector/CollectorConfig.h"
#include "mqtt/MqttPublisher.h"
#include "support/ScratchFolder.h"

namespace {

// A password file that is there, for the configurations that name one.
const std::string& passwordFile() {
    // Both statics are built on the first call and live until the program exits. The folder comes
    // first because the initialiser of path asks it for a file name.
    static const ScratchFolder folder;
    static const std::string path = [] {
        const std::string p = folder.file("password");
        // The unnamed stream is destroyed at the end of this statement, which flushes and closes
        // the file before its path is handed out.
        std::ofstream(p) << "secret\n";
        return p;
    }();
    return path;
}

// Built before main runs, so it calls passwordFile() during static initialisation; that works
// because the statics in there are made on first use. The password file has to exist, since an
// unreadable one is refused while parsing. Nothing here creates the ca_file or the journal folder,
// so parsing has to succeed without them.
const std::string kFull =
    "# two lines\n"
    "[broker]\n"
    "url = mqtts://broker.example:8883\n"
    "client_id = east-collector\n"
    "user = vorn\n"
    "password_file = " +
    passwordFile() +
    "\n"
    "ca_file = /etc/vorn/ca.crt\n"
    "topic_prefix = plant/vorn\n"
    "name = east\n"
    "homeassistant = yes\n"
    "homeassistant_prefix = ha\n"
    "\n"
    "[collector]\n"
    "journal = /var/lib/vorn\n"
    "interval = 0.5\n"
    "\n"
    "; the first line\n"
    "[line east]\n"
    "port = /dev/ttyUSB0\n"
    "baud = 19200\n"
    "parity = even\n"
    "stop_bits = 2\n"
    "echo = yes\n"
    "devices = 1, 2, 5\n"
    "[line west]\n"
    "port = /dev/ttyUSB1\n"
    "search = at-start\n";

// Returns the message of the refusal, or "(accepted)" when nothing was thrown, so input wrongly
// let through shows up as a plain text mismatch. Only ConfigError is caught; another exception
// type reaches the test framework and fails the test. The name "collector.ini" is just the label
// that the messages begin with; no such file is opened.
std::string errorOf(const std::string& text) {
    try {
        parseConfigText(text, "collector.ini");
    } catch (const ConfigError& e) {
        return e.what();
    }
    return "(accepted)";
}

// The counterpart for command lines. Their messages begin with the option at fault, such as
// "--baud:", where the file parser gives file and line number.
std::string argsErrorOf(const std::vector<std::string>& args) {
    try {
        parseCollectorArgs(args);
    } catch (const ConfigError& e) {
        return e.what();
    }
    return "(accepted)";
}

}  // namespace

TEST(CollectorConfig, ReadsEveryKey) {
    const CollectorConfig c = parseConfigText(kFull, "collector.ini");
    EXPECT_EQ(c.url, "mqtts://broker.example:8883");
    EXPECT_EQ(c.clientId, "east-collector");
    EXPECT_EQ(c.user, "vorn");
    EXPECT_EQ(c.passwordFile, passwordFile());
    EXPECT_EQ(c.caFile, "/etc/vorn/ca.crt");
    EXPECT_EQ(c.topicPrefix, "plant/vorn");
    EXPECT_EQ(c.name, "east");
    EXPECT_TRUE(c.homeAssistant);
    EXPECT_EQ(c.homeAssistantPrefix, "ha");
    EXPECT_EQ(c.journal, "/var/lib/vorn");
    // Intervals are written in seconds and kept in milliseconds: 0.5 becomes 500.
    EXPECT_EQ(c.intervalMs, 500u);
    // ASSERT rather than EXPECT, because the indexing below would run past the end of a shorter
    // list.
    ASSERT_EQ(c.lines.size(), 2u);
    EXPECT_EQ(c.lines[0].name, "east");
    EXPECT_EQ(c.lines[0].port, "/dev/ttyUSB0");
    EXPECT_EQ(c.lines[0].baud, 19200u);
    // The word "even" is stored as the number 2.
    EXPECT_EQ(c.lines[0].parity, 2);
    EXPECT_EQ(c.lines[0].stopBits, 2);
    EXPECT_TRUE(c.lines[0].echo);
    EXPECT_EQ(c.lines[0].devices, (std::vector<uint8_t>{1, 2, 5}));
    // This line lists its devices and has no search key, so the flag has to stay off.
    EXPECT_FALSE(c.lines[0].searchAtStart);
    EXPECT_EQ(c.lines[1].name, "west");
    // The west section gives no baud, so this is the default rate.
    EXPECT_EQ(c.lines[1].baud, 9600u);
    EXPECT_TRUE(c.lines[1].searchAtStart);
}

TEST(CollectorConfig, PrintedConfigurationReadsBackTheSame) {
    const CollectorConfig c = parseConfigText(kFull, "collector.ini");
    const std::string text = configText(c);
    // Compares the printed text of two generations: parse, print, parse, print. A key that
    // printing left out would be missing both times and pass here, which is why pieces of the text
    // are also looked for below.
    EXPECT_EQ(configText(parseConfigText(text, "printed.ini")), text);
    EXPECT_NE(text.find("[line east]\nport = /dev/ttyUSB0\nbaud = 19200\nparity = even\n"
                        "stop_bits = 2\necho = yes\ndevices = 1, 2, 5\n"),
              std::string::npos)
        << text;
    // The 500 ms held inside have to be printed as seconds again, or reading them back would give
    // a different interval.
    EXPECT_NE(text.find("interval = 0.5\n"), std::string::npos) << text;
    EXPECT_NE(text.find("homeassistant = yes\nhomeassistant_prefix = ha\n"), std::string::npos)
        << text;
}

TEST(CollectorConfig, EachMistakeIsOneLineNamingItsPlace) {
    const std::string line = "[line east]\nport = /dev/ttyUSB0\n";
    // Each pair is a text and its whole expected message. A mistake in a key carries its line
    // number, while one that shows only once a section or the file is complete (no devices, no
    // port, a shared port, no line to poll) carries none. The [broker] cases have no line section,
    // yet the faulty key is what they report, so key mistakes have to come before that final
    // check. The message for a password key must not repeat the password itself.
    const std::pair<std::string, std::string> cases[] = {
        {line + "baud = 12345\ndevices = 1\n",
         "collector.ini:3: [line east] baud: 12345 is not a baud rate (110, 300, 600, 1200, "
         "2400, 4800, 9600, 14400, 19200, 38400)"},
        {line + "devices = 1, 248\n",
         "collector.ini:3: [line east] devices: '248' is not an address in 1..247"},
        {line + "devices = 1, 2, 1\n",
         "collector.ini:3: [line east] devices: address 1 is given twice"},
        {line + "parity = evn\ndevices = 1\n",
         "collector.ini:3: [line east] parity: 'evn' is not none, odd, even, mark or space"},
        {line + "stop_bits = 3\ndevices = 1\n",
         "collector.ini:3: [line east] stop_bits: '3' is not 1 or 2"},
        {line + "echo = maybe\ndevices = 1\n",
         "collector.ini:3: [line east] echo: 'maybe' is not yes or no"},
        {line + "search = always\n",
         "collector.ini:3: [line east] search: 'always' is not at-start"},
        {line + "speed = 9600\n",
         "collector.ini:3: [line east] speed: unknown key (port, baud, parity, stop_bits, echo, "
         "devices, search)"},
        {line, "collector.ini: [line east]: no devices (devices = 1, 2, 5 or search = at-start)"},
        {"[line east]\ndevices = 1\n", "collector.ini: [line east]: no port"},
        {"[broker]\nurl = http://x\n",
         "collector.ini:2: [broker] url: 'http://x' is not mqtt://HOST:PORT nor mqtts://HOST:PORT"},
        {"[broker]\nhomeassistant = maybe\n",
         "collector.ini:2: [broker] homeassistant: 'maybe' is not yes or no"},
        {"[broker]\nhomeassistant_prefix =\n",
         "collector.ini:2: [broker] homeassistant_prefix: empty; the default is homeassistant"},
        {"[broker]\nuser = vorn\npassword_file = /nonexistent/password\n",
         "collector.ini:3: [broker] password_file: '/nonexistent/password' cannot be read (No "
         "such file or directory)"},
        {"[broker]\npassword = secret\n",
         "collector.ini:2: [broker] password: a password is never written here: put it in a file "
         "named by password_file"},
        {"[collector]\ninterval = 0\n",
         "collector.ini:2: [collector] interval: '0' is not a number of seconds in 0.1..3600 "
         "(such as 0.5)"},
        {"[broker]\ntopic_prefix = $SYS/vorn\n",
         "collector.ini:2: [broker] topic_prefix: '$SYS/vorn' begins with '$', which the broker "
         "keeps for itself"},
        {"[broker]\nname = $east\n",
         "collector.ini:2: [broker] name: '$east' begins with '$', which the broker keeps for "
         "itself"},
        {"[broker]\nhomeassistant_prefix = $ha\n",
         "collector.ini:2: [broker] homeassistant_prefix: '$ha' begins with '$', which the "
         "broker keeps for itself"},
        {"[printer]\n",
         "collector.ini:1: [printer] is not a section (broker, collector, line NAME)"},
        {"[line]\n", "collector.ini:1: [line] needs a name: [line NAME]"},
        {"[broker]\n[broker]\n", "collector.ini:2: [broker] comes twice"},
        {"url = mqtt://x:1\n", "collector.ini:1: a key before any [section]"},
        {"[broker]\njust words\n", "collector.ini:2: expected key = value"},
        {"[broker]\n", "collector.ini: no line to poll (a [line NAME] section, or --line)"},
        {line + "devices = 1\n[line west]\nport = /dev/ttyUSB0\ndevices = 2\n",
         "collector.ini: [line east]: port /dev/ttyUSB0 is another line's too"},
    };
    // The text is added to a failure because all cases share this one assertion and its line
    // number alone would not tell them apart.
    for (const auto& [text, error] : cases) {
        EXPECT_EQ(errorOf(text), error) << text;
    }
}

// Lines behind the network: each address as it is written, the same as
// another line's address refused as a shared port is.
TEST(CollectorConfig, LinesByNetworkAddress) {
    const CollectorConfig config = parseConfigText(
        "[line gw1]\nport = socket://10.0.0.21:4001\ndevices = 1\n"
        "[line gw2]\nport = rfc2217://gw-2.plant:2001\nbaud = 19200\ndevices = 2\n"
        "[line gw3]\nport = modbus-tcp://[fd00::3]:502\ndevices = 3\n",
        "collector.ini");
    ASSERT_EQ(config.lines.size(), 3u);
    EXPECT_EQ(config.lines[0].port, "socket://10.0.0.21:4001");
    EXPECT_EQ(config.lines[1].port, "rfc2217://gw-2.plant:2001");
    EXPECT_EQ(config.lines[2].port, "modbus-tcp://[fd00::3]:502");
    // The brackets of an IPv6 host have to survive printing and parsing, since without them the
    // colons of the address could not be told from the one before the port.
    EXPECT_EQ(parseConfigText(configText(config), "printed").lines[2].port,
              "modbus-tcp://[fd00::3]:502");

    const std::pair<std::string, std::string> cases[] = {
        {"[line a]\nport = socket://:4001\ndevices = 1\n",
         "collector.ini:2: [line a] port: 'socket://:4001' has no host"},
        {"[line a]\nport = rfc2217://gw\ndevices = 1\n",
         "collector.ini:2: [line a] port: 'rfc2217://gw' has no TCP port 1..65535"},
        {"[line a]\nport = modbus-tcp://gw:65536\ndevices = 1\n",
         "collector.ini:2: [line a] port: 'modbus-tcp://gw:65536' has no TCP port 1..65535"},
        {"[line a]\nport = tcp://gw:502\ndevices = 1\n",
         "collector.ini:2: [line a] port: 'tcp://gw:502' is no address (socket://, rfc2217:// or "
         "modbus-tcp://HOST:PORT)"},
        {"[line a]\nport = socket://gw:4001\ndevices = 1\n"
         "[line b]\nport = socket://gw:4001\ndevices = 2\n",
         "collector.ini: [line a]: port socket://gw:4001 is another line's too"},
    };
    for (const auto& [text, error] : cases) {
        EXPECT_EQ(errorOf(text), error) << text;
    }

    // --line takes the same network addresses as the port key in a file. Port 0 lies just below
    // the permitted range and is refused under the option's name.
    const CollectorArgs quick = parseCollectorArgs(
        {"--line", "socket://127.0.0.1:4001", "--device", "1", "--baud", "19200"});
    ASSERT_EQ(quick.config.lines.size(), 1u);
    EXPECT_EQ(quick.config.lines[0].port, "socket://127.0.0.1:4001");
    EXPECT_EQ(argsErrorOf({"--line", "socket://gw:0", "--device", "1"}),
              "--line: 'socket://gw:0' has no TCP port 1..65535");
}

// --device accepts several values at once and may also be repeated: "3 7" followed by "9" gives
// one list, 3, 7, 9, in the order written. The options build the single line that a file would
// describe in a section.
TEST(CollectorConfig, QuickStartMakesOneLine) {
    const CollectorArgs a =
        parseCollectorArgs({"--broker", "mqtt://10.0.0.5:1884", "--line", "/dev/ttyS0", "--baud",
                            "4800", "--device", "3", "7", "--device", "9", "--interval", "2"});
    EXPECT_EQ(a.config.url, "mqtt://10.0.0.5:1884");
    ASSERT_EQ(a.config.lines.size(), 1u);
    EXPECT_EQ(a.config.lines[0].port, "/dev/ttyS0");
    EXPECT_EQ(a.config.lines[0].baud, 4800u);
    EXPECT_EQ(a.config.lines[0].devices, (std::vector<uint8_t>{3, 7, 9}));
    EXPECT_EQ(a.config.intervalMs, 2000u);
    EXPECT_FALSE(a.printConfig);
    // The flag is off unless asked for, and it does not replace the need for a line and a device.
    EXPECT_TRUE(parseCollectorArgs({"--line", "/dev/ttyS0", "--device", "1", "--print-config"})
                    .printConfig);
}

TEST(CollectorConfig, CommandLineMistakes) {
    // Some cases fix the order of checks. --config together with --line is refused for the
    // combination, without a.ini having to exist. /dev/zero never ends, so reading has to stop at
    // the size limit instead of waiting for the end of the file. A switch given a value is refused
    // even for "=no", which must not be taken as switching it on. Duplicate addresses are found
    // across separate --device options as well as within one.
    const std::pair<std::vector<std::string>, std::string> cases[] = {
        {{}, "no line to poll: --config FILE, or --line PATH --device ADDR"},
        {{"--line", "/dev/ttyS0"}, "--line /dev/ttyS0: no --device ADDR given"},
        {{"--line", "/dev/ttyS0", "--device", "0"}, "--device: '0' is not an address in 1..247"},
        {{"--line", "/dev/ttyS0", "--device", "1", "--baud", "7"},
         "--baud: 7 is not a baud rate (110, 300, 600, 1200, 2400, 4800, 9600, 14400, 19200, "
         "38400)"},
        {{"--line", "/dev/ttyS0", "--device", "1", "--broker", "tcp://x"},
         "--broker: 'tcp://x' is not mqtt://HOST:PORT nor mqtts://HOST:PORT"},
        {{"--line", "/dev/ttyS0", "--device", "1", "--interval", "x"},
         "--interval: 'x' is not a number of seconds in 0.1..3600 (such as 0.5)"},
        {{"--line", "/dev/ttyS0", "--device", "1", "--password", "p"},
         "unknown argument '--password' (see --help)"},
        {{"--config", "/nonexistent/collector.ini"}, "/nonexistent/collector.ini: cannot be read"},
        {{"--config", "a.ini", "--line", "/dev/ttyS0"},
         "--config and --line/--device together: put the line in the file"},
        {{"--broker"}, "--broker needs a value"},
        {{"--line", "/dev/ttyS0", "--device", "1", "--name", "$x"},
         "--name: '$x' begins with '$', which the broker keeps for itself"},
        {{"--line", "/dev/ttyS0", "--device", "1", "--topic-prefix", "$share/g"},
         "--topic-prefix: '$share/g' begins with '$', which the broker keeps for itself"},
        {{"--config", "/dev/zero"}, "/dev/zero: larger than 1024 KiB, not a configuration"},
        {{"--config", "/"}, "/: cannot be read (a folder)"},
        {{"--line", "/dev/ttyS0", "--device", "1", "--password-file", "/nonexistent/password"},
         "--password-file: '/nonexistent/password' cannot be read (No such file or directory)"},
        {{"--line", "/dev/ttyS0", "--device"}, "--device needs a value"},
        {{"--line", "/dev/ttyS0", "--device", "1", "--echo=yes"}, "--echo takes no value"},
        {{"--print-config=no"}, "--print-config takes no value"},
        {{"--line", "/dev/ttyS0", "--device", "1", "2", "--device", "2"},
         "--device: address 2 is given twice"},
        // The first mistake on the line is the one told.
        {{"--line", "/dev/ttyS0", "--device", "1", "--parity", "evn", "--baud", "7"},
         "--parity: 'evn' is not none, odd, even, mark or space"},
    };
    for (const auto& [args, error] : cases) {
        EXPECT_EQ(argsErrorOf(args), error);
    }
}

TEST(CollectorConfig, BrokerUrls) {
    // For a URL that must be refused only url and ok are used; the remaining fields are fillers.
    struct Case {
        const char* url;
        bool ok;
        bool tls;
        const char* host;
        int port;
    };
    // Without a port the scheme decides: 1883 for mqtt, 8883 for mqtts. A colon with nothing after
    // it is refused rather than given that default. A trailing slash is dropped, and the brackets
    // of an IPv6 address do not become part of the host, so "[::1]" yields "::1". A user name
    // inside the URL is refused.
    const Case cases[] = {
        {"mqtt://127.0.0.1:1883", true, false, "127.0.0.1", 1883},
        {"mqtt://broker", true, false, "broker", 1883},
        {"mqtts://broker", true, true, "broker", 8883},
        {"mqtts://broker:443/", true, true, "broker", 443},
        {"mqtt://[::1]:1884", true, false, "::1", 1884},
        {"mqtt://[::1]", true, false, "::1", 1883},
        {"mqtt://broker:0", false, false, "", 0},
        {"mqtt://broker:65536", false, false, "", 0},
        {"mqtt://broker:", false, false, "", 0},
        {"mqtt://:1883", false, false, "", 0},
        {"mqtt://user@broker", false, false, "", 0},
        {"http://broker", false, false, "", 0},
        {"mqtt://[::1:1883", false, false, "", 0},
    };
    for (const Case& c : cases) {
        std::string error;
        const std::optional<BrokerAddress> broker = parseBrokerUrl(c.url, error);
        // Prints the parser's own message when the outcome is not the expected one, and stops the
        // test there.
        ASSERT_EQ(broker.has_value(), c.ok) << c.url << ": " << error;
        if (broker) {
            EXPECT_EQ(broker->tls, c.tls) << c.url;
            EXPECT_EQ(broker->host, c.host) << c.url;
            EXPECT_EQ(broker->port, c.port) << c.url;
        } else {
            // A refusal has to quote the URL it is about, whatever the rest of its wording.
            EXPECT_NE(error.find(c.url), std::string::npos) << error;
        }
    }
    std::string error;
    EXPECT_EQ(parseBrokerUrl("mqtt://[::1]:1884", error)->url(), "mqtt://[::1]:1884");
    EXPECT_EQ(parseBrokerUrl("mqtts://b", error)->url(), "mqtts://b:8883");
}

// The numbers are the return codes of an MQTT 3.1.1 CONNACK. Codes 4 (bad user name or password)
// and 5 (not authorised) share one text, and a code without a text of its own keeps its number in
// the message.
TEST(CollectorConfig, RefusalsAreOneLine) {
    EXPECT_EQ(connectRefusalText(4),
              "the broker refused the connection: wrong user name or password");
    EXPECT_EQ(connectRefusalText(5),
              "the broker refused the connection: wrong user name or password");
    EXPECT_EQ(connectRefusalText(2), "the broker refused the connection: client id not accepted");
    EXPECT_EQ(connectRefusalText(99), "the broker refused the connection (code 99)");
}

TEST(CollectorConfig, TheShippedExampleIsValid) {
    // EXAMPLE_CONFIG has to be a path to the example when this is compiled. The checks below hold
    // some of its values, so editing those in the example means editing them here.
    const CollectorConfig c = readConfigFile(EXAMPLE_CONFIG);
    ASSERT_EQ(c.lines.size(), 2u);
    EXPECT_EQ(c.lines[0].devices, (std::vector<uint8_t>{1, 2, 5}));
    EXPECT_TRUE(c.lines[1].searchAtStart);
    EXPECT_EQ(c.url, "mqtt://127.0.0.1:1883");
    EXPECT_EQ(c.topicPrefix, "vorn");
}

// The collector beside a window on one PC: its journals, and so its
// acknowledged positions, are its own.
TEST(CollectorConfig, TheDefaultJournalFolderIsNotTheWindows) {
    const char* xdg = std::getenv("XDG_DATA_HOME");
    // Copied now, because the setenv below may invalidate the memory the pointer refers to.
    // Afterwards xdg serves only to tell whether the variable was set at all.
    const std::string saved = xdg ? xdg : "";
    // A fixed data folder makes the expected path independent of the account running the test.
    setenv("XDG_DATA_HOME", "/srv/data", 1);
    // The journal is left unset, so completedConfig has to supply the folder. The collector's name
    // is set but does not appear in the resulting path.
    CollectorConfig config;
    config.name = "east";
    const CollectorConfig completed = completedConfig(config);
    EXPECT_EQ(completed.journal, "/srv/data/vorn-collector/journals");
    // Has to come before the variable is restored, so that both folders are worked out in the same
    // environment.
    EXPECT_NE(completed.journal, journalFolderOf("Датчик Ворн"));
    // A journal folder that was given has to come through unchanged, even with XDG_DATA_HOME set.
    config.journal = "/var/lib/vorn-collector/journals";
    EXPECT_EQ(completedConfig(config).journal, "/var/lib/vorn-collector/journals");
    // Later tests in the same process would otherwise see /srv/data. A variable that was unset is
    // removed again rather than left empty. The checks above are EXPECT and not ASSERT, so a
    // failed one still reaches this point.
    if (xdg) {
        setenv("XDG_DATA_HOME", saved.c_str(), 1);
    } else {
        unsetenv("XDG_DATA_HOME");
    }
}
