// The service settings given at run time: precedence, the checks of each value, the warning
// about a readable key file and what --config shows. Runs stop before any request.
#include "support/run_program.h"
#include "support/temp_dir.h"

#include "nimbrovator_config.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <regex>
#include <sstream>

#include <sys/stat.h>
#include <unistd.h>

namespace {

const std::string storm_key_a = "a1b2c3d4e5f60718293a4b5c6d7e8f9012345678";
const std::string storm_key_b = "BEEF00112233445566778899aabbccddeeff0011";
const std::string weather_key_a = "0123456789abcdef0123456789abcdef";
// The built-in weather host as --config shows it: with its scheme, http when it names none.
const std::string built_in_weather_host =
    std::string(NIMBROVATOR_WEATHER_HOST).find("://") == std::string::npos
        ? "http://" NIMBROVATOR_WEATHER_HOST
        : NIMBROVATOR_WEATHER_HOST;

class ConfigRunTest : public ::testing::Test {
  protected:
    TempDir home;

    std::string config_path() const { return home.path + "/.config/nimbrovator/config"; }

    void write_config(const std::string& text, mode_t mode = 0600) {
        mkdir((home.path + "/.config").c_str(), 0700);
        mkdir((home.path + "/.config/nimbrovator").c_str(), 0700);
        write_file(config_path(), text);
        chmod(config_path().c_str(), mode);
    }

    ProgramResult run(std::vector<std::string> args, std::vector<std::string> environment = {}) {
        ProgramRun run;
        run.args = std::move(args);
        run.home = home.path;
        run.environment = std::move(environment);
        run.test_services = false; // the settings shown are the build's
        return run_nimbrovator(run);
    }

    bool program_dir_made() const {
        struct stat status {};
        return stat((home.path + "/.nimbrovator").c_str(), &status) == 0;
    }
};

struct precedence_case {
    std::string name;
    std::vector<std::string> environment;
    std::string file;
    std::vector<std::string> expected_lines; // each must appear in the --config output
};

TEST_F(ConfigRunTest, EnvironmentOverridesTheFileWhichOverridesTheBuild) {
    const std::string file_line = config_path() + ":";
    const std::vector<precedence_case> cases = {
        {"built in",
         {},
         "",
         {"storm_host = " NIMBROVATOR_STORM_HOST "  # wbudowane\n",
          "weather_host = " + built_in_weather_host + "  # wbudowane\n"}},
        {"file",
         {},
         "# own keys\nstorm_key = " + storm_key_a + "\n\nweather_host = pogoda.example:8080\n",
         {"storm_key = a1b2…  # plik " + file_line + "2\n",
          "weather_host = http://pogoda.example:8080  # plik " + file_line + "4\n",
          "storm_host = " NIMBROVATOR_STORM_HOST "  # wbudowane\n"}},
        {"environment over file",
         {"NIMBROVATOR_STORM_KEY=" + storm_key_b, "NIMBROVATOR_WEATHER_KEY=" + weather_key_a},
         "storm_key = " + storm_key_a + "\nstorm_host = burze.example\n",
         {"storm_key = BEEF…  # zmienna środowiskowa NIMBROVATOR_STORM_KEY\n",
          "weather_key = 0123…  # zmienna środowiskowa NIMBROVATOR_WEATHER_KEY\n",
          "storm_host = burze.example  # plik " + file_line + "2\n"}},
        {"a long comment is one line, never a setting",
         {},
         "# " + std::string(200, 'x') + " storm_host = evil.example.com\nweather_host = pogoda\n",
         {"storm_host = " NIMBROVATOR_STORM_HOST "  # wbudowane\n",
          "weather_host = http://pogoda  # plik " + file_line + "2\n"}},
        {"schemes and a bracketed IPv6 address",
         {"NIMBROVATOR_STORM_HOST=[::1]:8443", "NIMBROVATOR_WEATHER_HOST=https://[::1]:65535"},
         "weather_host = http://pogoda.example:8080\n",
         {"storm_host = [::1]:8443  # zmienna środowiskowa NIMBROVATOR_STORM_HOST\n",
          "weather_host = https://[::1]:65535  # zmienna środowiskowa NIMBROVATOR_WEATHER_HOST\n"}},
        {"a password file is any readable file, not a certificate",
         {},
         "mqtt_password_file = " + home.path + "/mqtt-password\n",
         {"mqtt_password_file = " + home.path + "/mqtt-password  # plik " + file_line + "1\n"}},
        {"a password is only said to be set, however short",
         {"NIMBROVATOR_MQTT_PASSWORD=tajne"},
         "",
         {"mqtt_password = (ustawione)  # zmienna środowiskowa NIMBROVATOR_MQTT_PASSWORD\n"}},
    };
    write_file(home.path + "/mqtt-password", "sekret\n");
    for (const precedence_case& c : cases) {
        SCOPED_TRACE(c.name);
        if (!c.file.empty()) {
            write_config(c.file);
        }
        const ProgramResult result = run({"--config"}, c.environment);
        EXPECT_EQ(result.exit_code, 0) << result.err;
        EXPECT_EQ(result.err, "");
        for (const std::string& line : c.expected_lines) {
            EXPECT_NE(result.out.find(line), std::string::npos) << line << "in:\n" << result.out;
        }
        for (const std::string& key :
             {storm_key_a, storm_key_b, weather_key_a, std::string(NIMBROVATOR_WEATHER_KEY)}) {
            EXPECT_EQ((result.out + result.err).find(key), std::string::npos) << "a whole key";
        }
        EXPECT_FALSE(program_dir_made());
    }
}

struct bad_value_case {
    std::string name;
    std::vector<std::string> environment; // with @HOME@ for the home directory
    std::string file;
    std::string message; // the whole of standard error, with @CONFIG@ for the file's path
};

std::string with_paths(std::string text, const std::string& config, const std::string& home) {
    for (const auto& [mark, path] : {std::pair<std::string, std::string>{"@CONFIG@", config},
                                     std::pair<std::string, std::string>{"@HOME@", home}}) {
        for (std::size_t at = text.find(mark); at != std::string::npos; at = text.find(mark)) {
            text.replace(at, mark.size(), path);
        }
    }
    return text;
}

TEST_F(ConfigRunTest, EachBadValueStopsTheRunNamingItsSource) {
    const std::vector<bad_value_case> cases = {
        {"short storm key",
         {"NIMBROVATOR_STORM_KEY=abc123"},
         "",
         "Zmienna środowiskowa NIMBROVATOR_STORM_KEY: klucz serwisu burzowego musi mieć "
         "dokładnie 40 znaków szesnastkowych (ma 6).\n"},
        {"upper-case weather key",
         {},
         "\n\nweather_key = 0123456789ABCDEF0123456789abcdef\n",
         "@CONFIG@:3: weather_key: klucz serwisu pogodowego musi mieć dokładnie 32 małe znaki "
         "szesnastkowe.\n"},
        {"host with a path",
         {"NIMBROVATOR_STORM_HOST=burze.example/soap"},
         "",
         "Zmienna środowiskowa NIMBROVATOR_STORM_HOST: oczekiwano nazwy hosta z opcjonalnym "
         ":port, podano „burze.example/soap”.\n"},
        {"port without digits",
         {},
         "weather_host = pogoda.example:\n",
         "@CONFIG@:1: weather_host: oczekiwano http://, https:// albo samej nazwy hosta z "
         "opcjonalnym :port, podano „pogoda.example:”.\n"},
        {"missing CA file",
         {"NIMBROVATOR_STORM_CA_FILE=/nonexistent/ca.pem"},
         "",
         "Zmienna środowiskowa NIMBROVATOR_STORM_CA_FILE: nie mogę odczytać pliku "
         "„/nonexistent/ca.pem”: brak takiego pliku lub katalogu.\n"},
        {"unknown name",
         {},
         "# keys\nstorm_klucz = 1\n",
         "@CONFIG@:2: nieznane ustawienie „storm_klucz”.\n"},
        {"a slip in a name",
         {},
         "storm_kye = 0123456789012345678901234567890123456789\n",
         "@CONFIG@:1: nieznane ustawienie „storm_kye” (czy chodziło o storm_key?).\n"},
        {"line without a value",
         {},
         "storm_host = a\nstorm_key\n",
         "@CONFIG@:2: wiersz nie ma postaci „nazwa = wartość”.\n"},
        {"port above 65535",
         {"NIMBROVATOR_STORM_HOST=localhost:117979"},
         "",
         "Zmienna środowiskowa NIMBROVATOR_STORM_HOST: port musi być liczbą od 1 do 65535, "
         "podano „localhost:117979”.\n"},
        {"port 0 and a port of many digits",
         {"NIMBROVATOR_WEATHER_HOST=https://pogoda.example:000000000000000000000443000"},
         "storm_host = burze.example:0\n",
         "@CONFIG@:1: storm_host: port musi być liczbą od 1 do 65535, podano "
         "„burze.example:0”.\nZmienna środowiskowa NIMBROVATOR_WEATHER_HOST: port musi być "
         "liczbą od 1 do 65535, podano „https://pogoda.example:000000000000000000000443000”.\n"},
        {"another scheme, an unbracketed IPv6 address",
         {"NIMBROVATOR_WEATHER_HOST=ftp://pogoda.example", "NIMBROVATOR_STORM_HOST=::1"},
         "",
         "Zmienna środowiskowa NIMBROVATOR_STORM_HOST: oczekiwano nazwy hosta z opcjonalnym "
         ":port, podano „::1”.\nZmienna środowiskowa NIMBROVATOR_WEATHER_HOST: oczekiwano "
         "http://, https:// albo samej nazwy hosta z opcjonalnym :port, podano "
         "„ftp://pogoda.example”.\n"},
        {"a 300-character path is read whole",
         {},
         "storm_ca_file = /nonexistent/" + std::string(300, 'p') + "\n",
         "@CONFIG@:1: storm_ca_file: nie mogę odczytać pliku „/nonexistent/" +
             std::string(300, 'p') + "”: brak takiego pliku lub katalogu.\n"},
        {"empty and garbage CA files",
         {"NIMBROVATOR_STORM_CA_FILE=@HOME@/garbage.pem",
          "NIMBROVATOR_WEATHER_CA_FILE=@HOME@/empty.pem"},
         "",
         "Zmienna środowiskowa NIMBROVATOR_STORM_CA_FILE: „@HOME@/garbage.pem” nie zawiera "
         "certyfikatu w formacie PEM.\nZmienna środowiskowa NIMBROVATOR_WEATHER_CA_FILE: "
         "„@HOME@/empty.pem” nie zawiera certyfikatu w formacie PEM.\n"},
        {"a NUL byte keeps the line numbers",
         {},
         std::string("storm_host = a") + '\0' + "b\nstorm_klucz = 1\n",
         "@CONFIG@:1: wiersz zawiera bajt zerowy.\n"
         "@CONFIG@:2: nieznane ustawienie „storm_klucz”.\n"},
        {"a login in the broker URL, a topic of bad UTF-8 and a prefix too long",
         {"NIMBROVATOR_MQTT_URL=mqtt://burze:tajne@broker.example",
          "NIMBROVATOR_MQTT_TOPIC=dom/\xC3\x28",
          "NIMBROVATOR_MQTT_DISCOVERY_PREFIX=" + std::string(65408, 'h')},
         "",
         "Zmienna środowiskowa NIMBROVATOR_MQTT_URL: oczekiwano mqtt://host[:port] lub "
         "mqtts://host[:port], podano „mqtt://burze:***@broker.example”.\n"
         "Zmienna środowiskowa NIMBROVATOR_MQTT_TOPIC: nieprawidłowy temat „dom/(” (niepusty "
         "tekst UTF-8 bez znaków sterujących, bez znaków + i #, bez pustych poziomów).\n"
         "Zmienna środowiskowa NIMBROVATOR_MQTT_DISCOVERY_PREFIX: temat jest za długi (ma 65408 "
         "bajtów, najwyżej 65407).\n"},
        {"commands neither on nor off",
         {},
         "mqtt_commands = yes\n",
         "@CONFIG@:1: mqtt_commands: oczekiwano on lub off.\n"},
        {"a place's filter no broker takes, a key twice and an empty section",
         {},
         "[place A]\ntown = Kraków\nfollow = a/+/#/b\ntown = Bochnia\n[place B]\n",
         "@CONFIG@:3: follow: nieprawidłowy filtr tematu MQTT „a/+/#/b” (+ i # tylko jako cały "
         "poziom, # tylko na końcu).\n"
         "@CONFIG@:4: klucz „town” powtórzony w miejscu „A” (wcześniej w wierszu 2).\n"
         "@CONFIG@:5: miejsce „B” nie ma żadnego klucza (potrzebuje town albo near).\n"},
        {"controls in a name, a key as a name",
         {},
         "st\x1b[31morm = 1\n0123456789abcdef0123456789abcdef = 1\n[s\x1b[2Jx]\na = 1\n",
         "@CONFIG@:1: nieznane ustawienie „st[31morm”.\n"
         "@CONFIG@:2: nieznane ustawienie „0123…”.\n"
         "@CONFIG@:4: ustawienia nie należą do sekcji [s[2Jx].\n"},
    };
    write_file(home.path + "/empty.pem", "");
    write_file(home.path + "/garbage.pem", "-----BEGIN CERTIFICATE-----\nnonsense\n");
    for (const bad_value_case& c : cases) {
        SCOPED_TRACE(c.name);
        write_config(c.file);
        std::vector<std::string> environment;
        for (const std::string& entry : c.environment) {
            environment.push_back(with_paths(entry, config_path(), home.path));
        }
        const std::string expected = with_paths(c.message, config_path(), home.path);
        for (const std::vector<std::string>& args :
             {std::vector<std::string>{"Kraków"}, std::vector<std::string>{"--check"}}) {
            const ProgramResult result = run(args, environment);
            EXPECT_EQ(result.exit_code, 2);
            EXPECT_EQ(result.err, expected);
            EXPECT_EQ(result.out, "");
        }
        // --config shows every setting all the same, each wrong value marked with its problem
        // (a place's, on standard error only, after the settings).
        const ProgramResult shown = run({"--config"}, environment);
        EXPECT_EQ(shown.exit_code, 2);
        EXPECT_EQ(shown.err, expected);
        const std::size_t places_at = shown.out.find("\n[place ");
        const std::string settings_shown =
            places_at == std::string::npos ? shown.out : shown.out.substr(0, places_at + 1);
        EXPECT_EQ(std::count(settings_shown.begin(), settings_shown.end(), '\n'), 16) << shown.out;
        EXPECT_FALSE(program_dir_made());
        if (c.file.find("[place ") != std::string::npos) {
            continue;
        }
        const std::regex value_problem(
            "(Zmienna środowiskowa [A-Z_]+|.*:[0-9]+: [a-z_]+): (.*)\\.");
        std::size_t problems = 0;
        std::istringstream lines(expected);
        for (std::string line; std::getline(lines, line);) {
            std::smatch match;
            if (std::regex_match(line, match, value_problem)) {
                ++problems;
                EXPECT_NE(shown.out.find("; BŁĄD: " + match[2].str() + "\n"), std::string::npos)
                    << shown.out;
            }
        }
        std::size_t marked = 0;
        for (std::size_t at = shown.out.find("; BŁĄD: "); at != std::string::npos;
             at = shown.out.find("; BŁĄD: ", at + 1)) {
            ++marked;
        }
        EXPECT_EQ(marked, problems) << shown.out;
    }
}

// A place's safety ring must lie within the radius it runs with, as --danger-km must: the run
// stops before any request, naming the place's file and line. A radius or ring given on the
// command line wins over the place's own.
TEST_F(ConfigRunTest, APlaceRingWiderThanItsRadiusStopsTheRunAsTheOptionDoes) {
    const struct {
        std::string file;
        std::vector<std::string> args;
        std::string message; // with @CONFIG@ for the file's path
    } cases[] = {
        {"[place X]\ntown = Kraków\ndanger_km = 50\n",
         {"--json", "--place", "X"},
         "@CONFIG@:2: miejsce „X”: strefa danger_km (50 km) musi mieścić się w promieniu (25 "
         "km).\n"},
        {"[place X]\ntown = Kraków\ndanger_km = 22\n",
         {"--watch", "--all-places", "20"},
         "@CONFIG@:2: miejsce „X”: strefa danger_km (22 km) musi mieścić się w promieniu (20 "
         "km).\n"},
        {"[place A]\nnear = 50,20\n[place X]\ntown = Kraków\nradius = 10\n",
         {"--watch", "--danger-km", "20", "--place", "A", "--place", "X"},
         "strefa --danger-km (20 km) musi mieścić się w promieniu (10 km) miejsca „X” "
         "(@CONFIG@:4).\n"},
        {"[place X]\ntown = Kraków\nradius = 60\ndanger_km = 30\n",
         {"--json", "--place", "X", "20"},
         "@CONFIG@:2: miejsce „X”: strefa danger_km (30 km) musi mieścić się w promieniu (20 "
         "km).\n"},
        {"[place X]\ntown = Kraków\nradius = 10\ndanger_km = 8\n",
         {"--watch", "--danger-km", "12", "--place", "X"},
         "strefa --danger-km (12 km) musi mieścić się w promieniu (10 km) miejsca „X” "
         "(@CONFIG@:2).\n"},
        {"[place X]\ntown = Kraków\nradius = 30\n",
         {"--line", "--danger-km", "40", "--place", "X"},
         "strefa --danger-km (40 km) musi mieścić się w promieniu (30 km) miejsca „X” "
         "(@CONFIG@:2).\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        write_config(c.file);
        const ProgramResult result = run(c.args);
        EXPECT_EQ(result.exit_code, 2);
        EXPECT_EQ(result.err, with_paths(c.message, config_path(), home.path));
        EXPECT_EQ(result.out, "");
        EXPECT_FALSE(program_dir_made());
    }
}

// Whatever the configuration path names, the run neither blocks nor reads without end.
TEST_F(ConfigRunTest, AConfigurationPathThatIsNoRegularFileIsRefused) {
    struct path_case {
        std::string name;
        std::function<void(const std::string& path)> make;
        std::string problem;
    };
    const std::string not_regular = "nie jest zwykłym plikiem.\n";
    const std::vector<path_case> cases = {
        {"directory", [](const std::string& path) { mkdir(path.c_str(), 0700); }, not_regular},
        {"FIFO", [](const std::string& path) { mkfifo(path.c_str(), 0600); }, not_regular},
        {"link to /dev/zero", [](const std::string& path) { symlink("/dev/zero", path.c_str()); },
         not_regular},
        {"link to /dev/urandom",
         [](const std::string& path) { symlink("/dev/urandom", path.c_str()); }, not_regular},
        {"70 KiB of comments",
         [](const std::string& path) { write_file(path, std::string(70 * 1024, '#')); },
         "jest większy niż 64 KiB.\n"},
    };
    write_config("");
    for (const path_case& c : cases) {
        SCOPED_TRACE(c.name);
        unlink(config_path().c_str());
        rmdir(config_path().c_str());
        c.make(config_path());
        ProgramRun run;
        run.args = {"--config"};
        run.home = home.path;
        run.timeout_seconds = 5;
        run.test_services = false;
        const ProgramResult result = run_nimbrovator(run);
        EXPECT_EQ(result.exit_code, 2);
        EXPECT_EQ(result.err, "Plik konfiguracji " + config_path() + " " + c.problem);
        // The settings as they stand without the file.
        EXPECT_EQ(result.out.rfind("# plik konfiguracji: " + config_path() + "\nstorm_host = ", 0),
                  0u)
            << result.out;
    }
    rmdir(config_path().c_str());
}

TEST_F(ConfigRunTest, AKeyFileOthersCanReadIsWarnedAboutAndStillUsed) {
    struct mode_case {
        mode_t mode;
        std::string text;
        bool warned;
    };
    const std::vector<mode_case> cases = {
        {0644, "weather_key = " + weather_key_a + "\n", true},
        {0640, "storm_key = " + storm_key_a + "\n", true},
        {0600, "storm_key = " + storm_key_a + "\n", false},
        {0644, "storm_host = burze.example\n", false},
    };
    for (const mode_case& c : cases) {
        SCOPED_TRACE(c.text);
        write_config(c.text, c.mode);
        const ProgramResult result = run({"--config"});
        EXPECT_EQ(result.exit_code, 0);
        char mode[8];
        std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(c.mode));
        EXPECT_EQ(result.err, c.warned ? "Uwaga: plik " + config_path() +
                                             " zawiera klucz, a mogą go czytać inni użytkownicy "
                                             "(uprawnienia " +
                                             mode + "); zalecam chmod 600 " + config_path() + ".\n"
                                       : "");
        EXPECT_NE(result.out.find("# plik " + config_path() + ":1"), std::string::npos);
    }
}

} // namespace
