// The run summary built from small records: the generation tables, the model
// rows of an IBD run and a run without samples, the effect-prior table padded
// to its head.
#include "output/summary.h"

#include <gtest/gtest.h>

#include "../support/files.h"
#include "../support/xml_check.h"

namespace morvane {
namespace {

using testsupport::ReadFile;
using testsupport::ScratchDir;

std::string TableAfter(const std::string& text, const std::string& head) {
  const size_t at = text.find("\n" + head);
  if (at == std::string::npos) return "<no table " + head + ">";
  return text.substr(at + 1, text.find("</Paragraph>", at) - at - 1);
}

TEST(XmlGenerateSummary, GenerationTablesModelRowsAndEmptyChainSizes) {
  ScratchDir dir("summary");
  morvane::Run run;
  run.project_dirF = dir.path();
  run.project_parF = "morvane.par";
  run.par.datafile = "a&b.dat";
  run.par.n_individuals = 3;
  run.obs.resize(3);
  run.obs[0].generation = 0.0;
  run.obs[1].generation = 0.5;
  run.obs[2].generation = 1.0;
  run.par.max_generation = 1.0;
  run.par.model.indicQTL = 2;
  run.par.maximQTL = 2;
  run.par.model.indicFPM = 2;
  run.par.maximFPM = 4;
  run.par.length = 10;
  run.par.thinning = 2;
  run.par.ess = 50;
  XmlGenerateSummary(run, "Sun, 13 Dec 2026, 11:27:40", 20LL * 1000 * 1000 * 1000);
  const std::string path = dir.path() + "/morVANE.xml";
  const std::string text = ReadFile(path);
  EXPECT_EQ(TableAfter(text, "discrete"), "discrete,0,1,2,3\ncounts,1,1,0,0\n");
  EXPECT_EQ(TableAfter(text, "interval"), "interval,0-1,1-2,2-3\ncounts,1,0,0\n");
  EXPECT_EQ(TableAfter(text, "key,Inclusion"),
            "key,Inclusion,a priori number,maximum number\nQTL,IBD!,fixed,1 (corrected from 2)\n"
            "FPM,included,fixed,4\nTIM,excluded,,\n");
  EXPECT_EQ(run.par.n_fpm, 4);  // a fixed number of genes is the largest number
  EXPECT_NE(text.find("Not Available , Check number of samples!"), std::string::npos);
  EXPECT_NE(text.find("Thin screen,20000000000,"), std::string::npos);  // beyond an int
  EXPECT_NE(text.find("ESS minimum,50,\nMax length,0,\n"), std::string::npos);
  EXPECT_NE(text.find("Data file , a&amp;b.dat\n"), std::string::npos);
  EXPECT_EQ(text.find("effect,included,prior"), std::string::npos);  // no effect in the model
  if (testsupport::HaveXmllint()) {
    EXPECT_EQ(testsupport::SchemaErrors(path), "");
  }
}

}  // namespace
}  // namespace morvane
