// SPDX-License-Identifier: GPL-2.0-or-later
// Resumability of the Arnoldi solver: a run stored after any number of operator
// applications and continued in a fresh run object issues bit for bit the same later
// requests and ends with bit-identical eigenvalues; stored runs that are truncated or
// corrupted are refused.
#include <gtest/gtest.h>

#include <cstring>

#include "../case_name.hpp"
#include "arnoldi_fixture.hpp"

namespace dorun::stability::testing {
namespace {

// A spectrum with complex pairs that takes several restarts.
Dense pairs_operator() {
  const int n = 60;
  Dense t{n, std::vector<double>(std::size_t(n) * n, 0.0)};
  for (int i = 0; i < n; ++i) t(i, i) = 0.9 * std::cos(0.7 * i);
  for (int k = 0; k < 3; ++k) {
    const double r = 1.0 + 0.02 * k, th = 0.3 + 0.4 * k;
    t(2 * k, 2 * k) = t(2 * k + 1, 2 * k + 1) = r * std::cos(th);
    t(2 * k, 2 * k + 1) = r * std::sin(th);
    t(2 * k + 1, 2 * k) = -r * std::sin(th);
  }
  for (int j = 0; j < n; ++j)
    for (int i = 0; i < j; ++i)
      if (t(i, j) == 0.0) t(i, j) = 0.02 * std::sin(3.0 * i + j);
  return similar_to(t, 11);
}

// A diagonal operator started from a vector with three nonzero entries: the Krylov space
// closes after three steps (the other entries stay exactly zero), so the factorisation
// meets an invariant subspace and draws random restart vectors.
Dense invariant_operator() {
  const int n = 40;
  Dense a{n, std::vector<double>(std::size_t(n) * n, 0.0)};
  for (int i = 0; i < n; ++i) a(i, i) = 1.0 + i;
  return a;
}

std::vector<double> smooth_start(int n) {
  std::vector<double> s(n);
  for (int i = 0; i < n; ++i) s[i] = 1.0 + 0.25 * std::cos(2.0 * i);
  return s;
}

std::vector<double> three_entry_start(int n) {
  std::vector<double> s(n, 0.0);
  s[0] = s[1] = s[2] = 1.0;
  return s;
}

struct Trace {
  std::vector<std::vector<double>> requests;  // every operand x handed out
  std::vector<double> ritz;                   // final Ritz data of the run
  std::vector<double> dr, di;
  int info = 0;
  std::string console;
};

// Drives a run; at request `stop` (counted from 1) stores it, optionally after forming y,
// and continues from the stored bytes in a fresh ArnoldiRun.
Trace run_with_stop(const Dense& a, const std::vector<double>& start, int nev, int ncv, int stop,
                    bool answer_first) {
  auto fresh = std::make_unique<ArnoldiRun>();
  fresh->begin(a.n, nev, ncv, "LM", 1e-11, 300, start);
  std::ostringstream out;
  Trace t;
  int count = 0;
  while (true) {
    fresh->step(out);
    if (fresh->finished()) break;
    ++count;
    t.requests.emplace_back(fresh->x().begin(), fresh->x().end());
    if (count == stop) {
      if (answer_first) a.apply(fresh->x(), fresh->y());
      BinaryOut file;
      fresh->save(file);
      fresh = std::make_unique<ArnoldiRun>();  // a new process: nothing carried over
      BinaryIn in = BinaryIn::from_bytes(file.bytes());
      std::string why;
      EXPECT_TRUE(fresh->load(in, why)) << why;
      if (answer_first) continue;
    }
    a.apply(fresh->x(), fresh->y());
  }
  t.info = fresh->info;
  t.console = out.str();
  const auto& w = fresh->workl;
  t.ritz.assign(w.begin(), w.begin() + 3 * ncv * ncv + 6 * ncv);
  Eigenpairs e = extract(*fresh, "");
  for (auto z : e.values) t.dr.push_back(z.real()), t.di.push_back(z.imag());
  return t;
}

bool same_bits(const std::vector<double>& x, const std::vector<double>& y) {
  return x.size() == y.size() && std::memcmp(x.data(), y.data(), x.size() * sizeof(double)) == 0;
}

struct StopCase {
  const char* name;
  Dense (*make)();
  std::vector<double> (*start)(int n);
  int nev, ncv;
  int stop;  // request after which the run is stored; 0 or negative: counted from the end
  bool answer_first;
};

class ArnoldiResume : public ::testing::TestWithParam<StopCase> {};

TEST_P(ArnoldiResume, ContinuesBitForBitAfterStoreAndLoad) {
  const auto& c = GetParam();
  const Dense a = c.make();
  const auto start = c.start(a.n);
  const Trace whole = run_with_stop(a, start, c.nev, c.ncv, 0, false);
  ASSERT_EQ(whole.info, 0);
  ASSERT_FALSE(whole.dr.empty());
  const int total = static_cast<int>(whole.requests.size());
  const int stop = c.stop > 0 ? c.stop : total + c.stop;
  ASSERT_GT(stop, 0);
  ASSERT_LE(stop, total);
  const Trace resumed = run_with_stop(a, start, c.nev, c.ncv, stop, c.answer_first);
  ASSERT_EQ(resumed.requests.size(), whole.requests.size());
  for (std::size_t k = 0; k < whole.requests.size(); ++k)
    ASSERT_TRUE(same_bits(resumed.requests[k], whole.requests[k])) << "request " << k + 1;
  EXPECT_TRUE(same_bits(resumed.ritz, whole.ritz));
  EXPECT_TRUE(same_bits(resumed.dr, whole.dr));
  EXPECT_TRUE(same_bits(resumed.di, whole.di));
  EXPECT_EQ(resumed.console, whole.console);
}

// With nev = 3, ncv = 10 the first factorisation takes requests 1-3 and each pass extends
// it by up to seven: request 5 lies inside the first extension, 13 inside a restart's.
INSTANTIATE_TEST_SUITE_P(
    StopPoints, ArnoldiResume,
    ::testing::Values(
        StopCase{"first_request", pairs_operator, smooth_start, 3, 10, 1, false},
        StopCase{"end_of_first_factorisation", pairs_operator, smooth_start, 3, 10, 3, true},
        StopCase{"mid_first_extension", pairs_operator, smooth_start, 3, 10, 5, false},
        StopCase{"mid_restart", pairs_operator, smooth_start, 3, 10, 13, true},
        StopCase{"later_restart", pairs_operator, smooth_start, 3, 10, 27, false},
        StopCase{"last_request", pairs_operator, smooth_start, 3, 10, 0, false},
        StopCase{"before_random_restart_vector", invariant_operator, three_entry_start, 2, 12, 3,
                 false},
        StopCase{"after_random_restart_vector", invariant_operator, three_entry_start, 2, 12, 5,
                 true}),
    CaseName{});

TEST(ArnoldiResume, RandomRestartVectorIsReallyDrawn) {
  // The invariant-subspace case above only proves something if a vector is drawn.
  const Dense a = invariant_operator();
  ArnoldiRun run;
  run.begin(a.n, 2, 12, "LM", 1e-11, 300, three_entry_start(a.n));
  std::ostringstream out;
  drive(run, a, out);
  EXPECT_EQ(run.info, 0);
  EXPECT_GT(run.state.statn.nrstrt, 0);
  EXPECT_NE(run.state.getv0.iseed, (std::array<std::int32_t, 4>{1, 3, 5, 7}));
}

// ---------------------------------------------------------------- stored form

ArnoldiRun stored_midway(std::string& bytes) {
  const Dense a = pairs_operator();
  ArnoldiRun run;
  std::vector<double> start(a.n, 1.0);
  run.begin(a.n, 3, 10, "LM", 1e-11, 300, start);
  std::ostringstream out;
  for (int k = 0; k < 12; ++k) {
    run.step(out);
    a.apply(run.x(), run.y());
  }
  BinaryOut file;
  run.save(file);
  bytes = file.bytes();
  return run;
}

TEST(ArnoldiRecords, StoredStateIs374BytesAndRoundTrips) {
  std::string bytes;
  const ArnoldiRun run = stored_midway(bytes);
  BinaryOut rec;
  save_arpack_state(rec, run.state);
  ASSERT_EQ(rec.bytes().size(), arpack_state_bytes);
  BinaryIn in = BinaryIn::from_bytes(rec.bytes());
  ArpackState back;
  std::string why;
  ASSERT_TRUE(load_arpack_state(in, back, why)) << why;
  BinaryOut again;
  save_arpack_state(again, back);
  EXPECT_EQ(again.bytes(), rec.bytes());
}

TEST(ArnoldiRecords, FreshStateHasItsStartValuesInStoredOrder) {
  BinaryOut rec;
  save_arpack_state(rec, ArpackState{});
  const std::string b = rec.bytes();
  auto i32 = [&](std::size_t at) {
    std::int32_t v;
    std::memcpy(&v, b.data() + at, 4);
    return v;
  };
  EXPECT_EQ(i32(0), 0);     // getv0.first
  EXPECT_EQ(i32(4), -1);    // getv0.inits
  EXPECT_EQ(i32(40), -1);   // naitr.first
  EXPECT_EQ(i32(148), -1);  // napps.first
  EXPECT_EQ(b[256], '\0');  // naup2.wprime, two NUL bytes, CNORM straight after
  EXPECT_EQ(b[257], '\0');
  EXPECT_EQ(i32(258), 0);
}

TEST(ArnoldiRecords, LogicalCountsByItsLowestBit) {
  Logical l;
  for (auto [raw, value] : {std::pair{-1, true}, {0, false}, {1, true}, {2, false}, {3, true}}) {
    l.raw = raw;
    EXPECT_EQ(bool(l), value) << raw;
  }
}

struct DamageCase {
  const char* name;
  std::function<void(std::string&)> damage;
  const char* reason;  // a word the refusal must contain
};

class ArnoldiStoredRunRefused : public ::testing::TestWithParam<DamageCase> {};

TEST_P(ArnoldiStoredRunRefused, LoadRefusesWithReasonAndKeepsTheRun) {
  std::string bytes;
  stored_midway(bytes);
  GetParam().damage(bytes);
  ArnoldiRun target;
  target.n = 7;
  BinaryIn in = BinaryIn::from_bytes(bytes);
  std::string why;
  EXPECT_FALSE(target.load(in, why));
  EXPECT_NE(why.find(GetParam().reason), std::string::npos) << why;
  EXPECT_EQ(target.n, 7);
}

INSTANTIATE_TEST_SUITE_P(
    Damage, ArnoldiStoredRunRefused,
    ::testing::Values(
        DamageCase{"empty", [](std::string& b) { b.clear(); }, "truncated"},
        DamageCase{"cut_in_header", [](std::string& b) { b.resize(20); }, "truncated"},
        DamageCase{"cut_in_arrays", [](std::string& b) { b.resize(b.size() / 2); }, "truncated"},
        DamageCase{"cut_in_records", [](std::string& b) { b.resize(b.size() - 100); }, "truncated"},
        DamageCase{"cut_checksum", [](std::string& b) { b.resize(b.size() - 3); }, "truncated"},
        DamageCase{"flipped_bit_in_basis", [](std::string& b) { b[b.size() / 3] ^= 0x10; },
                   "corrupted"},
        DamageCase{"flipped_bit_in_records", [](std::string& b) { b[b.size() - 60] ^= 0x01; },
                   "corrupted"},
        DamageCase{"huge_size", [](std::string& b) { b[3] = 0x7f; }, "length"},
        DamageCase{"negative_ncv", [](std::string& b) { b[11] = char(0xff); }, "impossible"}),
    CaseName{});

TEST(ArnoldiStoredRunRefused, ConsistentChecksumButForeignLayoutIsRefused) {
  std::string bytes;
  ArnoldiRun run = stored_midway(bytes);
  run.state.naitr.j = run.ncv + 5;  // a step beyond the basis: would index past V and H
  BinaryOut file;
  run.save(file);
  BinaryIn in = BinaryIn::from_bytes(file.bytes());
  ArnoldiRun target;
  std::string why;
  EXPECT_FALSE(target.load(in, why));
  EXPECT_NE(why.find("step"), std::string::npos) << why;
}

TEST(ArnoldiRecords, TruncatedRecordsAreRefused) {
  BinaryOut rec;
  save_arpack_state(rec, ArpackState{});
  BinaryIn in = BinaryIn::from_bytes(rec.bytes().substr(0, 373));
  ArpackState s;
  s.statn.nopx = 42;
  std::string why;
  EXPECT_FALSE(load_arpack_state(in, s, why));
  EXPECT_NE(why.find("373 of 374"), std::string::npos) << why;
  EXPECT_EQ(s.statn.nopx, 42);
}

}  // namespace
}  // namespace dorun::stability::testing
