// A good generated set read into the values of its model, and the reading rules that
// only show in the values: file selection of the RSSI pass, the single-file external
// form, overlapping external ranges, certificate names, absent external data.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "server/link/debug_flags.h"
#include "tests/calibration/cal_fixture.h"

namespace ferrant::test {
namespace {

// Builds calibration files from a model specification, runs the readers over them, and compares
// the loaded blocks and the log with what the specification implies. A test alters the
// specification before the files are made, or edits the finished files when the point is a file
// name or an extra line. The result of the external step is asserted before its blocks are read,
// because the comparisons after it index straight into what that step filled. Expected RSSI values
// are computed from the model again, so no table of numbers has to be kept in step with the
// generator.
constexpr int kSerial = 7;

// Works on a copy, so the specification keeps the order in which its frequencies were given.
std::vector<double> sorted(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v;
}

// Every TFP value of `mode` is the rounded model value.
void expect_tfp_model(const CalSetSpec& s, const cal_tfp_t& b) {
    // A failed ASSERT leaves this helper but not the test that called it. The size checks
    // therefore have to come before the loops they protect.
    ASSERT_EQ(b.valid, 1);
    ASSERT_EQ(b.calPowers.size(), s.powers.size());
    // The expected power is narrowed to float before the comparison, since an exact match against
    // the unrounded double could fail for a power with no exact float form.
    for (size_t p = 0; p < s.powers.size(); ++p)
        EXPECT_EQ(b.calPowers[p], static_cast<float>(s.powers[p]));
    // The reader must deliver ascending frequencies whatever order the specification or the file
    // names have.
    EXPECT_EQ(b.calFreqs, sorted(s.tfpFreqs));
    ASSERT_EQ(b.calTemps.size(), s.temperatures.size());
    ASSERT_EQ(b.adcTemps.size(), s.temperatures.size());
    for (size_t t = 0; t < s.temperatures.size(); ++t) {
        EXPECT_EQ(b.calTemps[t], s.temperatures[t]);
        EXPECT_DOUBLE_EQ(b.adcTemps[t], adc_of_celsius(s.temperatures[t]));
    }
    // One value for each temperature, frequency, power and axis. With 3 temperatures, that makes 9
    // values for one power at one frequency.
    ASSERT_EQ(b.calRssi.size(), s.temperatures.size() * b.calFreqs.size() * s.powers.size() * 3);
    // The loops run over the axes of the block, and the frequency is taken from the block too. An
    // index into the unsorted list of the specification would pair values with the wrong
    // frequency.
    for (size_t t = 0; t < b.calTemps.size(); ++t) {
        for (size_t f = 0; f < b.calFreqs.size(); ++f) {
            for (size_t p = 0; p < b.calPowers.size(); ++p) {
                for (int a = 0; a < 3; ++a) {
                    const double model =
                        model_rssi(s.model, a, s.powers[p], b.calFreqs[f], s.temperatures[t]);
                    // std::lround rounds halves away from zero, so the expected value is a whole
                    // number and can be compared exactly.
                    ASSERT_EQ(b.calRssi[calRssiIndex(b, t, f, p, a)], std::lround(model))
                        << "mode " << b.mode << " t " << t << " f " << b.calFreqs[f] << " p " << p
                        << " axis " << a;
                }
            }
        }
    }
}

TEST(GoodSet, ReadsIntoTheModelValues) {
    // DBG_CAL is needed for the DEBUG lines checked at the end of this test.
    const CalSetSpec s = default_cal_set(kSerial, ExtForm::Multi);
    const Loaded r = load(s, make_cal_set(s), DBG_CAL);
    ASSERT_EQ(r.tfp, 1);
    ASSERT_EQ(r.tem, 1);
    ASSERT_EQ(r.ext, 1);
    EXPECT_EQ(r.data->check, 1);
    EXPECT_EQ(r.data->calTimestamp, s.timestamp + 86400);  // the TEM files are the newest

    ASSERT_EQ(r.data->actCorrTfp.size(), s.modes.size());
    ASSERT_EQ(r.data->actCorrE.size(), s.modes.size());
    // Blocks are expected in the order of the mode list, with the TFP and TEM blocks of one mode
    // at the same index.
    for (size_t i = 0; i < s.modes.size(); ++i) {
        EXPECT_EQ(r.data->actCorrTfp[i]->mode, s.modes[i]);
        expect_tfp_model(s, *r.data->actCorrTfp[i]);
        const cal_e_t& e = *r.data->actCorrE[i];
        EXPECT_EQ(e.mode, s.modes[i]);
        EXPECT_EQ(e.valid, 1);
        EXPECT_DOUBLE_EQ(e.eRef, s.model.eRef);
        EXPECT_DOUBLE_EQ(e.adcTemp, adc_of_celsius(s.temTemp));
        // Compared without sorting: the TEM reader refuses a file whose frequencies do not ascend,
        // so file order and block order are the same.
        EXPECT_EQ(e.calFreqs, s.temFreqs);
        ASSERT_EQ(e.calRssi.size(), s.temFreqs.size() * 3);
        for (size_t f = 0; f < s.temFreqs.size(); ++f) {
            for (int a = 0; a < 3; ++a) {
                // Three axis values follow each other for each frequency, so frequency 2, axis 1
                // is at 2 * 3 + 1 = 7. The model is evaluated at its reference power and the TEM
                // temperature, as a TEM file has no power or temperature axis.
                EXPECT_EQ(e.calRssi[f * 3 + a], std::lround(model_rssi(s.model, a, s.model.pRef,
                                                                       s.temFreqs[f], s.temTemp)));
            }
        }
    }

    const cal_x_t& x = *r.data->corrX;
    EXPECT_EQ(x.status, kExtCalLoaded);
    EXPECT_EQ(x.timestamp, s.ext[0].timestamp);
    ASSERT_EQ(x.calXM.size(), 2u);
    for (const auto& m : x.calXM) {
        SCOPED_TRACE("external mode " + std::to_string(m->mode));
        // Collects the entries of this external mode in specification order, which is also the
        // order expected in the block because their reference fields ascend.
        std::vector<const ExtEntry*> written;
        for (const ExtEntry& e : s.ext) {
            if (e.mode == m->mode) written.push_back(&e);
        }
        ASSERT_EQ(m->calXME.size(), written.size());
        // Taking the limits from the first entry alone works as long as that entry spans the whole
        // range of its mode. Entries with different ranges would need the union.
        EXPECT_DOUBLE_EQ(m->freqMin, written[0]->freqs.front());
        EXPECT_DOUBLE_EQ(m->freqMax, written[0]->freqs.back());
        for (size_t k = 0; k < written.size(); ++k) {
            const cal_x_me_t& e = *m->calXME[k];
            EXPECT_FLOAT_EQ(e.refE, static_cast<float>(written[k]->refE));  // ascending, as written
            EXPECT_STREQ(e.certName, written[k]->cert.c_str());
            EXPECT_DOUBLE_EQ(e.avgTemp, s.extAvgTemp);
            EXPECT_EQ(e.timestamp, written[k]->timestamp);
            EXPECT_EQ(e.calFreqs, written[k]->freqs);
            ASSERT_EQ(e.calDB.size(), e.calFreqs.size() * 3);
            for (size_t f = 0; f < e.calFreqs.size(); ++f) {
                for (int a = 0; a < 3; ++a) {
                    // The corrections pass through the text of a file, so a small tolerance
                    // replaces an exact comparison.
                    EXPECT_NEAR(e.calDB[f * 3 + a], model_ext_db(*written[k], a, e.calFreqs[f]),
                                1e-4);
                }
            }
        }
    }

    EXPECT_NE(r.log.find("DEBUG:correctionLoad_TFP(), SN: 7 M: 0\n"), std::string::npos);
    EXPECT_NE(r.log.find("DEBUG:Corr SN7 OK.\n"), std::string::npos);
    EXPECT_NE(
        r.log.find("DEBUG:correctionLoad_Ext(), found external correction file sn7_m3_e30.csv.\n"),
        std::string::npos);
    EXPECT_NE(r.log.find(
                  "DEBUG:correctionLoad_Ext(), parsing external correction file sn7_m3_e30.csv.\n"),
              std::string::npos);
}

TEST(GoodSet, ExternalEntriesAreSortedByReferenceField) {
    CalSetSpec s = default_cal_set(kSerial, ExtForm::Multi);
    s.modes = {0, 3};
    // Swaps the fields but leaves the entries in place, so the order of the entries no longer
    // matches the order of their fields.
    std::swap(s.ext[0].refE, s.ext[1].refE);  // the file read first now holds 30 V/m
    const Loaded r = load(s, make_cal_set(s));
    ASSERT_EQ(r.ext, 1);
    const cal_x_m_t& m0 = *r.data->corrX->calXM[0];
    ASSERT_EQ(m0.calXME.size(), 2u);
    EXPECT_FLOAT_EQ(m0.calXME[0]->refE, 10.0f);
    EXPECT_FLOAT_EQ(m0.calXME[1]->refE, 30.0f);
    // The certificate shows that the whole entry was moved and not just its field value: 10 V/m
    // now belongs to the second entry of the specification.
    EXPECT_STREQ(m0.calXME[0]->certName, s.ext[1].cert.c_str());
}

// The RSSI pass reads the files the header pass matched, and only those: a stray file
// among them in name order is skipped, a matching one apart from them is read.
TEST(TfpFiles, RssiPassReadsExactlyTheMatchedFiles) {
    CalSetSpec s = default_cal_set(kSerial, ExtForm::None);
    s.modes = {0};
    // Appended out of order on purpose. It must end up below the higher frequencies in the block,
    // though its file is renamed to come last.
    s.tfpFreqs.push_back(2e9);
    CalFiles files = make_cal_set(s);
    named(files, "sn7m0f2000000000.csv").name =
        "x_sn7m0f2000000000.csv";  // sorts after every sn7 file
    // The \r\n would cause a line-ending refusal if this file were read, so the empty log below
    // also shows that it was skipped.
    files.push_back(
        {"sn7m0f5.txt", "not a calibration file\r\n", CalKind::Tfp});  // between f3e9 and f6e9
    const Loaded r = load(s, files);
    EXPECT_EQ(r.log, "");
    ASSERT_EQ(r.tfp, 1);
    EXPECT_EQ(r.tem, 1);
    expect_tfp_model(s, r.tfp_block(0));
}

TEST(ExternalSingleFile, WithoutHeaderLinesFeedsModes0And3ByFrequency) {
    CalSetSpec s = default_cal_set(kSerial, ExtForm::Single);
    s.modes = {0, 3};
    // 100 MHz is the dividing frequency and belongs to both sides: mode 0 takes 1e8 and above,
    // mode 3 takes 1e8 and below.
    s.ext[0].freqs = {1e6, 2e7, 1e8, 2.5e8, 1e9};
    s.ext[0].cert.clear();  // no certificate line: data from line 1 on
    const CalFiles files = make_cal_set(s);
    const Loaded r = load(s, files);
    ASSERT_EQ(r.ext, 1) << r.log;
    EXPECT_EQ(r.log, "");
    const cal_x_t& x = *r.data->corrX;
    ASSERT_EQ(x.calXM.size(), 2u);
    const cal_x_m_t& m0 = *x.calXM[0];
    const cal_x_m_t& m3 = *x.calXM[1];
    EXPECT_EQ(m0.mode, 0);
    EXPECT_EQ(m3.mode, 3);
    for (const cal_x_m_t* m : {&m0, &m3}) {
        ASSERT_EQ(m->calXME.size(), 1u);
        EXPECT_FLOAT_EQ(m->calXME[0]->refE, 15.0f);
        EXPECT_STREQ(m->calXME[0]->certName, "unknown");
        EXPECT_EQ(m->calXME[0]->timestamp, s.ext[0].timestamp);
    }
    // 100 MHz is entry 0 here and entry 2 in mode 3. With three corrections per frequency, its
    // values start at offset 0 in one block and at 2 * 3 = 6 in the other, which are the offsets
    // compared below.
    EXPECT_EQ(m0.calXME[0]->calFreqs, (std::vector<double>{1e8, 2.5e8, 1e9}));
    EXPECT_EQ(m3.calXME[0]->calFreqs, (std::vector<double>{1e6, 2e7, 1e8}));
    EXPECT_DOUBLE_EQ(m0.freqMin, 1e8);
    EXPECT_DOUBLE_EQ(m3.freqMax, 1e8);
    // The 100-MHz line went to both modes with the same corrections.
    EXPECT_EQ(std::vector<float>(m0.calXME[0]->calDB.begin(), m0.calXME[0]->calDB.begin() + 3),
              std::vector<float>(m3.calXME[0]->calDB.begin() + 6, m3.calXME[0]->calDB.begin() + 9));
}

TEST(ExternalSingleFile, ModeLineMakesItOneEntry) {
    CalSetSpec s = default_cal_set(kSerial, ExtForm::Single);
    s.modes = {0, 3};
    CalFiles files = make_cal_set(s);
    // Index 2 is the third line, after the serial and certificate lines, where the reader takes up
    // mode and reference field.
    edit_lines(named(files, "sn7.csv"),
               [](std::vector<std::string>& l) { l.insert(l.begin() + 2, "#3\t25.5"); });
    const Loaded r = load(s, files);
    ASSERT_EQ(r.ext, 1) << r.log;
    const cal_x_t& x = *r.data->corrX;
    ASSERT_EQ(x.calXM.size(), 1u);
    EXPECT_EQ(x.calXM[0]->mode, 3);
    ASSERT_EQ(x.calXM[0]->calXME.size(), 1u);
    EXPECT_FLOAT_EQ(x.calXM[0]->calXME[0]->refE, 25.5f);
    EXPECT_STREQ(x.calXM[0]->calXME[0]->certName, s.ext[0].cert.c_str());
    // With a mode stated, the frequencies stay together in one entry and are not divided at 100
    // MHz.
    EXPECT_EQ(x.calXM[0]->calXME[0]->calFreqs, s.ext[0].freqs);
}

TEST(ExternalFiles, OverlappingRangesLoadWithTheirUnion) {
    CalSetSpec s = default_cal_set(kSerial, ExtForm::Multi);
    s.modes = {0, 3};
    // The ranges 1 to 100 MHz and 50 MHz to 1 GHz overlap between 50 and 100 MHz. The lower limit
    // must come from the first entry and the upper one from the second.
    s.ext[0].freqs = {1e6, 1e7, 1e8};
    s.ext[1].freqs = {5e7, 1e8, 1e9};
    const Loaded r = load(s, make_cal_set(s));
    ASSERT_EQ(r.ext, 1) << r.log;
    const cal_x_m_t& m0 = *r.data->corrX->calXM[0];
    EXPECT_DOUBLE_EQ(m0.freqMin, 1e6);
    EXPECT_DOUBLE_EQ(m0.freqMax, 1e9);
}

TEST(ExternalFiles, LongCertificateKeepsItsFirst62Characters) {
    CalSetSpec s = default_cal_set(kSerial, ExtForm::Multi);
    s.modes = {0, 3};
    std::string cert;
    // The letters change along the string, so a cut at another place shows up: index 61, the last
    // one kept, is 'J' because 61 % 26 = 9.
    for (int i = 0; i < 70; ++i) cert += static_cast<char>('A' + i % 26);
    s.ext[0].cert = cert;
    const Loaded r = load(s, make_cal_set(s));
    ASSERT_EQ(r.ext, 1);
    // Building the string stops at the terminating null, so the equality also checks that the
    // shortened name is terminated right after 62 characters.
    EXPECT_EQ(std::string(r.data->corrX->calXM[0]->calXME[0]->certName), cert.substr(0, 62));
}

TEST(ExternalFiles, AbsentOrEmptyExternalCalibrationIsNoFailure) {
    CalSetSpec s = default_cal_set(kSerial, ExtForm::None);
    s.modes = {0, 3};
    // First case: there are no external files at all. The step still returns 1, and the status
    // alone tells absent data from loaded data.
    Loaded r = load(s, make_cal_set(s), DBG_CAL);
    ASSERT_EQ(r.ext, 1);
    EXPECT_EQ(r.data->corrX->status, kExtCalAbsent);
    EXPECT_NE(
        r.log.find("DEBUG:correctionLoad_Ext(), no external calibration file found for sn7.\n"),
        std::string::npos);

    s = default_cal_set(kSerial, ExtForm::Multi);
    s.modes = {0, 3};
    // Second case: the files exist but none has a frequency line. That counts as absent, whereas a
    // single empty entry among filled ones still loads.
    for (ExtEntry& e : s.ext) e.freqs.clear();
    r = load(s, make_cal_set(s), DBG_CAL);
    ASSERT_EQ(r.ext, 1);
    EXPECT_EQ(r.data->corrX->status, kExtCalAbsent);
    EXPECT_TRUE(r.data->corrX->calXM.empty());
    EXPECT_NE(r.log.find("DEBUG:correctionLoad_Ext(), empty external calibration files for sn7.\n"),
              std::string::npos);
}

}  // namespace
}  // namespace ferrant::test
