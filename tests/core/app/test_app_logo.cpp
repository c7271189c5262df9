// Program and customer logos without a window: the built-in logo, the sizes
// logos are stored at, resampling that keeps transparent pixels out of the
// colours, the branding folder and its setting, raw copies, a setting that
// cannot be written, and the layout of the branding band.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <map>
#include <sstream>

#include "core/app/app_logo.h"
#include "core/db/project_db.h"
#include "support/temp_dir.h"

namespace qv::app_logo {
namespace {

namespace fs = std::filesystem;

std::string read_bytes(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// A w × h PNG of one colour.
std::string png_of(int w, int h, std::array<std::uint8_t, 4> rgba = {200, 30, 40, 255}) {
  LogoArray img{w, h, {}};
  for (int i = 0; i < w * h; ++i) img.pixels.insert(img.pixels.end(), rgba.begin(), rgba.end());
  return rgba_image::encode_png(img);
}

void write(const fs::path& p, const std::string& bytes) {
  std::ofstream(p, std::ios::binary) << bytes;
}

// A project whose settings live in a map and whose writes can be made to fail.
struct FakeProject {
  explicit FakeProject(const fs::path& dir) {
    fs::create_directories(dir);
    project.db_path = dir / "project.db";
    project.get_setting = [this](const std::string& key) {
      auto it = settings.find(key);
      return it == settings.end() ? Json() : it->second;
    };
    project.set_setting = [this](const std::string& key, const Json& value) {
      if (refuse_writes) throw std::runtime_error("database is locked");
      settings[key] = value;
    };
  }
  fs::path branding() const { return project.db_path.parent_path() / "branding"; }
  std::string listed() const {
    auto it = settings.find("customer_logos");
    return it == settings.end() ? "<none>" : it->second.get<std::string>();
  }

  std::map<std::string, Json> settings;
  bool refuse_writes = false;
  LogoProject project;
};

// ---- the program's logo ----

TEST(ProgramLogo, BothSizesArePngRgbaOfTheirSize) {
  for (bool report : {false, true}) {
    const std::string png = get_logo_bytes(report);
    ASSERT_GT(png.size(), 33u);
    EXPECT_EQ(png.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
    auto be32 = [&](std::size_t at) {
      return (static_cast<unsigned char>(png[at]) << 24) |
             (static_cast<unsigned char>(png[at + 1]) << 16) |
             (static_cast<unsigned char>(png[at + 2]) << 8) |
             static_cast<unsigned char>(png[at + 3]);
    };
    const unsigned side = report ? 512 : 256;
    EXPECT_EQ(png.substr(12, 4), "IHDR");
    EXPECT_EQ(be32(16), side);
    EXPECT_EQ(be32(20), side);
    EXPECT_EQ(png[24], 8);  // bits per channel
    EXPECT_EQ(png[25], 6);  // RGBA
    const auto array = get_logo_array(report);
    ASSERT_TRUE(array);
    EXPECT_EQ(array->width, static_cast<int>(side));
    EXPECT_EQ(array->height, static_cast<int>(side));
    EXPECT_TRUE(array->valid());
  }
  EXPECT_EQ(get_logo_array()->width, 512);  // the report logo by default
}

// ---- stored sizes and resampling ----

TEST(LogoIngest, LogosAreShrunkToFitButNeverEnlarged) {
  struct Case {
    int w, h, want_w, want_h;
  };
  const std::vector<Case> cases = {
      {2000, 800, 825, 330}, {5000, 500, 1200, 120}, {600, 900, 219, 330},   {10000, 2, 1200, 1},
      {1201, 100, 1200, 99}, {400, 160, 400, 160},   {1200, 330, 1200, 330}, {1000, 400, 825, 330},
  };
  testsupport::TempDir tmp;
  for (const auto& c : cases) {
    EXPECT_EQ(stored_logo_size(c.w, c.h), (std::pair{c.want_w, c.want_h})) << c.w << "x" << c.h;
  }
  // The file written really has that size and is RGBA.
  for (const auto& c : {cases[7], cases[3], cases[5]}) {
    write(tmp / "src.png", png_of(c.w, c.h));
    ASSERT_TRUE(ingest_logo_image(tmp / "src.png", tmp / "out.png"));
    const auto stored = rgba_image::decode_png(read_bytes(tmp / "out.png"));
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->width, c.want_w);
    EXPECT_EQ(stored->height, c.want_h);
    EXPECT_EQ(read_bytes(tmp / "out.png")[25], 6);
  }
  write(tmp / "bad.png", "not an image");
  EXPECT_FALSE(ingest_logo_image(tmp / "bad.png", tmp / "x.png"));
  EXPECT_FALSE(ingest_logo_image(tmp / "missing.png", tmp / "x.png"));
  EXPECT_FALSE(ingest_logo_image(tmp / "src.png", tmp / "no-folder" / "x.png"));
}

TEST(LogoIngest, ShrinkingKeepsTransparentPixelsOutOfTheColours) {
  // Left half opaque red, right half transparent green: no green may bleed in.
  LogoArray img{200, 20, {}};
  for (int y = 0; y < 20; ++y)
    for (int x = 0; x < 200; ++x) {
      const std::array<std::uint8_t, 4> px = x < 100 ? std::array<std::uint8_t, 4>{255, 0, 0, 255}
                                                     : std::array<std::uint8_t, 4>{0, 255, 0, 0};
      img.pixels.insert(img.pixels.end(), px.begin(), px.end());
    }
  const auto small = rgba_image::resize_lanczos(img, 50, 5);
  ASSERT_TRUE(small.valid());
  for (int x = 0; x < 50; ++x) {
    const auto* p = small.at(x, 2);
    if (p[3] > 8) {
      EXPECT_GE(p[0], 250) << x;
      EXPECT_LE(p[1], 4) << x;
    }
  }
  EXPECT_EQ(small.at(5, 2)[3], 255);
  EXPECT_EQ(small.at(45, 2)[3], 0);
}

// ---- customer logos ----

TEST(CustomerLogos, ReadersFollowTheSettingAndTheFilesThatExist) {
  testsupport::TempDir tmp;
  EXPECT_TRUE(get_customer_logos(nullptr).empty());

  FakeProject p(tmp / "proj");
  EXPECT_TRUE(get_customer_logos(&p.project).empty());
  EXPECT_TRUE(fs::is_directory(p.branding()));  // made on first ask

  write(p.branding() / "b.png", png_of(4, 2));
  write(p.branding() / "c.png", png_of(3, 3));
  write(tmp / "outside.png", png_of(5, 5));
  p.settings["customer_logos"] = R"(["a.png", "b.png", "c.png", "d.png"])";
  write(p.branding() / "d.png", png_of(1, 1));
  // The first is missing; a fourth is never looked at.
  EXPECT_EQ(get_customer_logos(&p.project),
            (std::vector<fs::path>{p.branding() / "b.png", p.branding() / "c.png"}));
  const auto arrays = get_customer_logo_arrays(&p.project);
  ASSERT_EQ(arrays.size(), 2u);
  EXPECT_EQ(arrays[0].width, 4);
  EXPECT_EQ(arrays[1].height, 3);

  // A file that cannot be decoded is left out of the arrays only.
  write(p.branding() / "b.png", "garbage");
  EXPECT_EQ(get_customer_logo_arrays(&p.project).size(), 1u);

  // Names leading out of the folder are not followed; bad values give no logos.
  for (const char* bad : {R"(["../outside.png"])", R"(not json)", R"({"a": 1})", R"([1, 2])"}) {
    p.settings["customer_logos"] = bad;
    EXPECT_TRUE(get_customer_logos(&p.project).empty()) << bad;
  }
  p.settings["customer_logos"] = Json::array({"c.png"});  // a list, not its text
  EXPECT_TRUE(get_customer_logos(&p.project).empty());
}

TEST(CustomerLogos, SlotsFollowThePositionsOfTheSources) {
  testsupport::TempDir tmp;
  FakeProject p(tmp / "proj");
  write(tmp / "wide.png", png_of(1000, 400));
  write(tmp / "small.png", png_of(40, 20));

  auto r = set_customer_logos(&p.project, {"", (tmp / "wide.png").string()});
  EXPECT_TRUE(r.saved);
  EXPECT_EQ(r.paths, (std::vector<fs::path>{p.branding() / "customer_logo_2.png"}));
  EXPECT_EQ(p.listed(), R"(["customer_logo_2.png"])");
  EXPECT_EQ(rgba_image::decode_png(read_bytes(r.paths[0]))->width, 825);

  // Four or more: only the first three count; a missing file leaves its slot free.
  r = set_customer_logos(&p.project, {(tmp / "small.png").string(), (tmp / "nope.png").string(),
                                      (tmp / "wide.png").string(), (tmp / "small.png").string()});
  EXPECT_EQ(p.listed(), R"(["customer_logo_1.png", "customer_logo_3.png"])");
  EXPECT_FALSE(fs::exists(p.branding() / "customer_logo_2.png"));  // the old one went
  EXPECT_EQ(get_customer_logos(&p.project), r.paths);

  // Handing back what the readers gave keeps everything in place.
  const std::string one = read_bytes(r.paths[0]);
  const std::string three = read_bytes(r.paths[1]);
  r = set_customer_logos(&p.project, {r.paths[0].string(), "", r.paths[1].string()});
  EXPECT_EQ(read_bytes(p.branding() / "customer_logo_1.png"), one);
  EXPECT_EQ(read_bytes(p.branding() / "customer_logo_3.png"), three);

  // Only the second and third of three: they become slots 1 and 2.
  write(tmp / "third.png", png_of(9, 9));
  r = set_customer_logos(&p.project, {(tmp / "small.png").string(), (tmp / "wide.png").string(),
                                      (tmp / "third.png").string()});
  const auto logos = get_customer_logos(&p.project);
  r = set_customer_logos(&p.project, {logos[1].string(), logos[2].string()});
  EXPECT_EQ(p.listed(), R"(["customer_logo_1.png", "customer_logo_2.png"])");
  EXPECT_EQ(rgba_image::decode_png(read_bytes(r.paths[0]))->width, 825);
  EXPECT_EQ(rgba_image::decode_png(read_bytes(r.paths[1]))->width, 9);
  EXPECT_FALSE(fs::exists(p.branding() / "customer_logo_3.png"));

  // An empty list removes them all and stores an empty array.
  write(p.branding() / "notes.txt", "kept");
  r = set_customer_logos(&p.project, {});
  EXPECT_TRUE(r.paths.empty());
  EXPECT_TRUE(r.saved);
  EXPECT_EQ(p.listed(), "[]");
  EXPECT_TRUE(fs::exists(p.branding() / "notes.txt"));
  for (const auto& e : fs::directory_iterator(p.branding()))
    EXPECT_FALSE(e.path().filename().string().starts_with("customer_logo_")) << e.path();
  EXPECT_TRUE(set_customer_logos(nullptr, {"x"}).paths.empty());
}

TEST(CustomerLogos, AnImageThatCannotBeDecodedIsCopiedRawWithItsTimesAndMode) {
  testsupport::TempDir tmp;
  FakeProject p(tmp / "proj");
  const fs::path src = tmp / "Client Logo.JPG";
  write(src, "JFIF pretend jpeg bytes");
  fs::permissions(src, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  const auto old = fs::file_time_type::clock::now() - std::chrono::hours(48);
  fs::last_write_time(src, old);
  write(tmp / "noext", "raw without extension");

  const auto r = set_customer_logos(&p.project, {src.string(), (tmp / "noext").string()});
  ASSERT_EQ(r.paths.size(), 2u);
  EXPECT_EQ(r.paths[0].filename(), "customer_logo_1.jpg");
  EXPECT_EQ(r.paths[1].filename(), "customer_logo_2.png");
  EXPECT_EQ(read_bytes(r.paths[0]), "JFIF pretend jpeg bytes");
  EXPECT_EQ(fs::status(r.paths[0]).permissions(), fs::status(src).permissions());
  EXPECT_EQ(fs::last_write_time(r.paths[0]), fs::last_write_time(src));
  EXPECT_EQ(p.listed(), R"(["customer_logo_1.jpg", "customer_logo_2.png"])");
  // A decoder that knows the format reads it (the window side passes one).
  const auto arrays = get_customer_logo_arrays(&p.project, [](std::string_view bytes) {
    return bytes.starts_with("JFIF") ? std::optional<LogoArray>(LogoArray{1, 1, {1, 2, 3, 4}})
                                     : std::nullopt;
  });
  EXPECT_EQ(arrays.size(), 1u);
}

TEST(CustomerLogos, ASettingThatCannotBeWrittenIsReportedAndChangesNothing) {
  testsupport::TempDir tmp;
  FakeProject p(tmp / "proj");
  write(tmp / "a.png", png_of(10, 10));
  write(tmp / "b.png", png_of(20, 20));
  ASSERT_TRUE(
      set_customer_logos(&p.project, {(tmp / "a.png").string(), (tmp / "b.png").string()}).saved);
  const std::string slot1 = read_bytes(p.branding() / "customer_logo_1.png");
  const std::string slot2 = read_bytes(p.branding() / "customer_logo_2.png");

  // The crew drops logo 1: logo 2 would move into slot 1. The database refuses.
  p.refuse_writes = true;
  const auto r = set_customer_logos(&p.project, {(p.branding() / "customer_logo_2.png").string()});
  EXPECT_FALSE(r.saved);
  EXPECT_EQ(r.error, "database is locked");
  EXPECT_TRUE(r.paths.empty());
  // The setting still names both files, and each still holds its own image.
  EXPECT_EQ(p.listed(), R"(["customer_logo_1.png", "customer_logo_2.png"])");
  EXPECT_EQ(read_bytes(p.branding() / "customer_logo_1.png"), slot1);
  EXPECT_EQ(read_bytes(p.branding() / "customer_logo_2.png"), slot2);
  for (const auto& e : fs::directory_iterator(p.branding()))
    EXPECT_FALSE(e.path().filename().string().starts_with("~")) << "left a temporary file";
}

TEST(CustomerLogos, TheProjectDatabaseStoresTheListAsJsonText) {
  testsupport::TempDir tmp;
  ProjectDatabaseOptions o;
  o.remember_project = [](const std::string&) {};
  ProjectDatabase db((tmp / "proj" / "project.db").string(), o);
  write(tmp / "a.png", png_of(10, 10));
  const LogoProject project = logo_project(db);
  const auto r = set_customer_logos(&project, {(tmp / "a.png").string()});
  EXPECT_TRUE(r.saved);
  EXPECT_EQ(db.get_setting("customer_logos"), Json(R"(["customer_logo_1.png"])"));
  EXPECT_EQ(get_customer_logos(&project), r.paths);
  EXPECT_EQ(r.paths[0], tmp / "proj" / "branding" / "customer_logo_1.png");
  db.close();
}

// ---- the branding band ----

TEST(BrandingBand, LogosKeepTheirProportionsInOneRow) {
  const double a4 = 297.0 / 210.0;
  auto band = branding_band_layout({{160, 400}}, a4);
  ASSERT_EQ(band.logos.size(), 1u);
  EXPECT_NEAR(band.logos[0].h, 0.045, 1e-9);
  EXPECT_NEAR(band.logos[0].w, 0.15911, 1e-5);
  EXPECT_NEAR(band.x_end, 0.35211, 1e-5);
  EXPECT_TRUE(band.logos[0].plate);
  EXPECT_NEAR(band.logos[0].plate_x, 0.175 - 0.006, 1e-12);
  EXPECT_NEAR(band.logos[0].plate_w, band.logos[0].w + 0.012, 1e-12);

  band = branding_band_layout({{300, 300}}, a4);
  EXPECT_NEAR(band.logos[0].w, 0.06364, 1e-5);

  // A wordmark too wide for its slot is shrunk as a whole and centred.
  band = branding_band_layout({{120, 1200}}, a4);
  EXPECT_NEAR(band.logos[0].w, 0.17, 1e-12);
  EXPECT_NEAR(band.logos[0].h, 0.01202, 1e-5);
  EXPECT_NEAR(band.logos[0].y - 0.845, 0.01649, 1e-5);

  band = branding_band_layout({{160, 400}, {160, 400}, {160, 400}, {10, 10}, {10, 10}}, a4);
  EXPECT_EQ(band.logos.size(), 3u);
  EXPECT_NEAR(branding_band_layout({{160, 400}, {160, 400}, {160, 400}}, a4).x_end, 0.70632, 1e-5);

  EXPECT_TRUE(branding_band_layout({}, a4).logos.empty());
  EXPECT_EQ(branding_band_layout({}, a4).x_end, 0.175);
  band = branding_band_layout({{160, 400}}, a4, 0.175, 0.845, 0.045, 0.018, false);
  EXPECT_FALSE(band.logos[0].plate);

  // A figure whose size cannot be read counts as A4 portrait (1.414).
  EXPECT_NEAR(branding_band_layout({{100, 100}}, std::nullopt).logos[0].w, 0.045 * 1.414, 1e-12);
  // A logo that is no image is left out and the row closes up.
  band = branding_band_layout({{-1, -1}, {100, 100}}, 1.0);
  ASSERT_EQ(band.logos.size(), 1u);
  EXPECT_EQ(band.logos[0].index, 1u);
  EXPECT_EQ(band.logos[0].x, 0.175);
}

}  // namespace
}  // namespace qv::app_logo
