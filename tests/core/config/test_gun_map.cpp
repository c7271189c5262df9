#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

#include "core/config/gun_map.h"
#include "support/temp_dir.h"

namespace qv::gun_map {
namespace {

using Kind = GunMapValue::Kind;

std::vector<std::string> names(const GunMaps& maps) {
  std::vector<std::string> out;
  for (const auto& [n, v] : maps) out.push_back(n);
  return out;
}

std::vector<long long> ints(const GunMapValue& list) {
  std::vector<long long> out;
  for (const auto& item : list.items) {
    EXPECT_EQ(item.kind, Kind::Int);
    out.push_back(item.integer);
  }
  return out;
}

class GunMapFile : public ::testing::Test {
 protected:
  // Loads `text` from a file and returns what load_gun_maps printed.
  GunMaps load(const std::string& text, std::string* printed = nullptr) {
    const auto path = dir_ / "gun_map.txt";
    std::ofstream(path, std::ios::binary) << text;
    return load_path(path, printed);
  }
  GunMaps load_path(const std::filesystem::path& path, std::string* printed = nullptr) {
    testing::internal::CaptureStdout();
    GunMaps maps = load_gun_maps(path);
    const std::string out = testing::internal::GetCapturedStdout();
    if (printed) *printed = out;
    return maps;
  }
  testsupport::TempDir dir_;
};

TEST_F(GunMapFile, DesignerFileGivesOneNameWithIntegerKeys) {
  std::string printed;
  const GunMaps maps = load(
      "# Gun dictionary: GUN -> [NFH1, NFH2, GUN1, GUN2, VOLUME]\r\n"
      "GUN_NFH_MAP: Dict[int, List[int]] = {\r\n"
      "    1: [1, 2, 1, 2, 150],\r\n"
      "    2: [1, 2, 1, 2, 250],\r\n"
      "    3: [3, 4, 3, 4, 40],\r\n"
      "}\r\n",
      &printed);
  EXPECT_EQ(printed, "");
  ASSERT_EQ(names(maps), std::vector<std::string>{"GUN_NFH_MAP"});
  const GunMapValue& m = maps[0].second;
  ASSERT_EQ(m.kind, Kind::Map);
  ASSERT_EQ(m.keys.size(), 3u);
  ASSERT_NE(m.find(2), nullptr);
  EXPECT_EQ(ints(*m.find(2)), (std::vector<long long>{1, 2, 1, 2, 250}));
  EXPECT_EQ(find_map(maps, "ACTIVE_SOURCE_MAP"), nullptr);
}

TEST_F(GunMapFile, KeepsOnlyMapsNotNamedWithDoubleUnderscore) {
  struct Case {
    std::string text;
    std::vector<std::string> kept;
  };
  const std::vector<Case> cases = {
      {"", {}},
      {"# only a comment\n\n   # another\n", {}},
      {"X = 5\nY = {1: 2}\n", {"Y"}},
      {"__hidden = {1: 2}\nZ = [1]\nW = 'text'\nV = {}\n", {"V"}},
      {"A = {1: 1}\nB = {2: 2}\nA = {3: 3}\n", {"A", "B"}},
      {"A = {1: 1}\nA = 4\n", {}},
  };
  for (const auto& c : cases) {
    std::string printed;
    EXPECT_EQ(names(load(c.text, &printed)), c.kept) << c.text;
    EXPECT_EQ(printed, "") << c.text;
  }
}

TEST_F(GunMapFile, ReadsEveryLiteralForm) {
  const GunMaps maps = load(
      "M = {\n"
      "  'a': range(1, 4),\n"
      "  \"b\": range(10, 0, -3),\n"
      "  'c': [True, False, None, -2, 1.5, .5, 2e3, -7.25],\n"
      "  3: {'nested': 'x\\ty\\u00e9'},  # comment with } inside\n"
      "  4: [],\n"
      "  'a': [9],\n"
      "}\n");
  const GunMapValue* m = find_map(maps, "M");
  ASSERT_NE(m, nullptr);
  ASSERT_EQ(m->keys.size(), 5u);
  EXPECT_EQ(ints(*m->find("a")),
            (std::vector<long long>{9}));  // a repeated key keeps the last value
  EXPECT_EQ(m->keys[0].text, "a");         // in its first place
  EXPECT_EQ(ints(*m->find("b")), (std::vector<long long>{10, 7, 4, 1}));
  const auto& c = m->find("c")->items;
  ASSERT_EQ(c.size(), 8u);
  EXPECT_EQ(c[0].kind, Kind::Bool);
  EXPECT_TRUE(c[0].boolean);
  EXPECT_FALSE(c[1].boolean);
  EXPECT_EQ(c[2].kind, Kind::None);
  EXPECT_EQ(c[3].integer, -2);
  EXPECT_EQ(c[4].real, 1.5);
  EXPECT_EQ(c[5].real, 0.5);
  EXPECT_EQ(c[6].kind, Kind::Float);
  EXPECT_EQ(c[6].real, 2000.0);
  EXPECT_EQ(c[7].real, -7.25);
  EXPECT_EQ(m->find(3)->find("nested")->text, "x\ty\xc3\xa9");
  EXPECT_TRUE(m->find(4)->items.empty());
}

TEST_F(GunMapFile, AnythingButALiteralAssignmentFailsTheWholeFile) {
  const std::vector<std::string> bad = {
      "import os\nA = {1: 2}\n",
      "from x import y\n",
      "A = B\n",
      "A = {1: 2}\nB = A\n",
      "A = {1: 2} + {3: 4}\n",
      "A = print('x')\n",
      "A = __import__('os').system('true')\n",
      "A = range(1, 4, 0)\n",
      "A = range(1.5, 4)\n",
      "A = range(4)\n",
      "A = (1, 2)\n",
      "A = {[1]: 2}\n",
      "A = {1: 2\n",
      "A = 'unterminated\n",
      "A = 0x10\n",
      "A: Dict[int, int]\n",
      "A = 1; B = 2\n",
      "print(1)\n",
      "True = {1: 2}\n",
      "A = 99999999999999999999\n",
      "A = range(0, 100000000000)\n",
  };
  for (const auto& text : bad) {
    std::string printed;
    const GunMaps maps = load(text, &printed);
    EXPECT_EQ(maps, failed_load_defaults()) << text;
    EXPECT_EQ(printed.rfind("Error loading gun maps: ", 0), 0u) << text << " printed: " << printed;
    EXPECT_EQ(std::count(printed.begin(), printed.end(), '\n'), 1) << text;
  }
}

TEST_F(GunMapFile, DeepNestingFailsWithoutExhaustingTheStack) {
  std::string printed;
  const GunMaps maps =
      load("A = " + std::string(100000, '[') + std::string(100000, ']') + "\n", &printed);
  EXPECT_EQ(maps, failed_load_defaults());
  EXPECT_NE(printed.find("Error loading gun maps: "), std::string::npos);
}

TEST_F(GunMapFile, MissingFileGivesTheDocumentedDefaults) {
  std::string printed;
  const auto missing = dir_ / "nowhere" / "gun_map.txt";
  const GunMaps maps = load_path(missing, &printed);
  EXPECT_EQ(printed,
            "Warning: gun_map.txt not found at " + missing.string() + ", using defaults\n");
  EXPECT_EQ(names(maps), (std::vector<std::string>{
                             "GUN_NFH_MAP", "GUN_NAV_MASK", "ACTIVE_SOURCE_MAP", "SEQ_DIGIT_NUMBER",
                             "GUN_NAV_MASK_GUNS", "DEPTH_LIMITS", "PRESSURE_LIMITS"}));
  EXPECT_EQ(ints(*find_map(maps, "GUN_NFH_MAP")->find(1)), (std::vector<long long>{0, 0, 0, 0, 0}));
  EXPECT_EQ(find_map(maps, "ACTIVE_SOURCE_MAP")->find(1)->text, "0000");
  EXPECT_EQ(find_map(maps, "SEQ_DIGIT_NUMBER")->find(1)->integer, 4);
  const auto guns = ints(*find_map(maps, "GUN_NAV_MASK_GUNS")->find("0000"));
  ASSERT_EQ(guns.size(), 99u);
  EXPECT_EQ(guns.front(), 1);
  EXPECT_EQ(guns.back(), 99);
  EXPECT_EQ(find_map(maps, "PRESSURE_LIMITS")->find("HIGH_PRESSURE")->integer, 5000);
  EXPECT_EQ(find_map(maps, "DEPTH_LIMITS")->find("DEEP_DEPTH")->integer, 100);
}

TEST_F(GunMapFile, FolderAtThePathIsAFailedLoad) {
  std::string printed;
  std::filesystem::create_directories(dir_ / "gun_map.txt");
  const GunMaps maps = load_path(dir_ / "gun_map.txt", &printed);
  EXPECT_EQ(maps, failed_load_defaults());
  EXPECT_EQ(find_map(maps, "SEQ_DIGIT_NUMBER")->find(1)->integer, 0);
  EXPECT_TRUE(find_map(maps, "GUN_NFH_MAP")->keys.empty());
  EXPECT_EQ(printed.rfind("Error loading gun maps: ", 0), 0u);
}

TEST_F(GunMapFile, DefaultPathIsTheApplicationFolder) {
  set_script_dir(dir_.path());
  std::ofstream(dir_ / "gun_map.txt") << "ACTIVE_SOURCE_MAP = {1: '0003', 2: '000C'}\n";
  testing::internal::CaptureStdout();
  const GunMaps maps = load_gun_maps();
  testing::internal::GetCapturedStdout();
  set_script_dir({});
  ASSERT_NE(find_map(maps, "ACTIVE_SOURCE_MAP"), nullptr);
  EXPECT_EQ(find_map(maps, "ACTIVE_SOURCE_MAP")->find(2)->text, "000C");
}

}  // namespace
}  // namespace qv::gun_map
