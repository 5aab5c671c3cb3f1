// SPDX-License-Identifier: GPL-2.0-or-later
// Restart files of a 10^5-element planar run (400 x 250 elements, five nodes per side,
// 2.5 * 10^6 element-local values per record, 7 data records, 140 MB): save (gather, write,
// flush to the disk, rename) and load (both passes, placement) against a plain write and
// read of the same number of bytes, which is what the disk allows. Rates in bytes/s.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "config/ti_vect.hpp"
#include "core/owner_views.hpp"
#include "output/restart_reader.hpp"
#include "output/restart_writer.hpp"
#include "run/run.hpp"
#include "run/views.hpp"

namespace {

namespace fs = std::filesystem;

constexpr int kNx = 400, kNy = 250, kQ = 5;

// A structured planar mesh of nx x ny elements: neighbouring elements share their edge
// nodes, as in a real numbering; every field uses the same numbering.
void fill_run(dorun::Run& r) {
  dorun::MeshData& m = r.mesh;
  m.ndimension = 2;
  m.nqdpts = kQ;
  m.nelem = kNx * kNy;
  m.nperel = kQ * kQ;
  m.nelemental = std::int64_t(m.nelem) * m.nperel;
  const int row = kNx * (kQ - 1) + 1;
  std::vector<int> num(std::size_t(m.nelemental));
  for (int ey = 0; ey < kNy; ++ey)
    for (int ex = 0; ex < kNx; ++ex)
      for (int p = 0; p < kQ; ++p)
        for (int q = 0; q < kQ; ++q)
          num[std::size_t(ey * kNx + ex) * m.nperel + p * kQ + q] =
              (ey * (kQ - 1) + p) * row + ex * (kQ - 1) + q;
  const int nglobal = row * (kNy * (kQ - 1) + 1);
  m.global_number_u = m.global_number_v = m.global_number_p = num;
  m.nglobal_u = m.nglobal_v = m.nglobal_p = nglobal;
  std::vector<int> to_el(static_cast<std::size_t>(nglobal));
  for (std::size_t i = 0; i < num.size(); ++i) to_el[std::size_t(num[i])] = int(i);
  dorun::IndxMaps& ix = m.var_bmaps.indx;
  ix.indx_u_to_el = ix.indx_v_to_el = ix.indx_p_to_el = to_el;
  dorun::alloc_flow_vectors(r.flow, r.mesh, r.state);
  for (auto* lev : {&r.flow.u, &r.flow.v})
    for (auto& g : lev->g)
      for (std::size_t i = 0; i < g->size(); ++i) (*g)[i] = 1e-3 * double(i);
}

struct Scratch {
  fs::path dir = fs::temp_directory_path() / ("dorun_restart_bench_" + std::to_string(getpid()));
  Scratch() { fs::create_directories(dir); }
  ~Scratch() { fs::remove_all(dir); }
  std::string file(const char* name) const { return (dir / name).string(); }
};

std::int64_t file_bytes(const dorun::Run& r) {
  return 10 + 4 + 3 * 16 + 3 * 12 + 7 * (24 + 8 * r.mesh.nelemental);
}

// The run, its scratch directory and, for the readers, its restart file "ff_in.dat".
struct Fixture {
  dorun::Run r;
  Scratch s;
  std::ofstream quiet{"/dev/null"};
  explicit Fixture(bool saved) {
    fill_run(r);
    if (saved)
      dorun::save_new(r.state, r.mesh, dorun::fields_read_of(r), r.saveload, r.input_files,
                      {.file_name = s.file("ff_in.dat")}, quiet);
  }
};

void BM_SaveRestart(benchmark::State& state) {
  Fixture f(false);
  auto& [r, s, quiet] = f;
  for (auto _ : state) {
    if (!dorun::save_new(r.state, r.mesh, dorun::fields_read_of(r), r.saveload, r.input_files,
                         {.file_name = s.file("ff_out.dat")}, quiet))
      state.SkipWithError("save failed");
  }
  state.SetBytesProcessed(state.iterations() * file_bytes(r));
  state.counters["elements"] = r.mesh.nelem;
}
BENCHMARK(BM_SaveRestart)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_LoadRestart(benchmark::State& state) {
  Fixture f(true);
  auto& [r, s, quiet] = f;
  for (auto _ : state) {
    if (dorun::load_new(r.state, r.mesh, r.cfg, r.functions, dorun::fields_of(r),
                        {.file_name = s.file("ff_in.dat")}, quiet)
            .code != 0)
      state.SkipWithError("load failed");
  }
  state.SetBytesProcessed(state.iterations() * file_bytes(r));
}
BENCHMARK(BM_LoadRestart)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same bytes written in 1 MiB blocks and flushed to the disk: the bound of a save.
void BM_PlainWrite(benchmark::State& state) {
  Fixture f(false);
  const std::int64_t bytes = file_bytes(f.r);
  const std::vector<char> block(std::size_t(1) << 20, 'x');
  for (auto _ : state) {
    const int fd = ::open(f.s.file("plain.dat").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
    for (std::int64_t left = bytes; left > 0;) {
      const ssize_t w =
          ::write(fd, block.data(), std::size_t(std::min<std::int64_t>(left, 1 << 20)));
      if (w <= 0) break;
      left -= w;
    }
    ::fsync(fd);
    ::close(fd);
  }
  state.SetBytesProcessed(state.iterations() * bytes);
}
BENCHMARK(BM_PlainWrite)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same bytes read back in 1 MiB blocks (from the page cache, as a load right after a
// save reads them): the bound of a load's second pass.
void BM_PlainRead(benchmark::State& state) {
  Fixture f(true);
  std::vector<char> block(std::size_t(1) << 20);
  std::int64_t total = 0;
  for (auto _ : state) {
    const int fd = ::open(f.s.file("ff_in.dat").c_str(), O_RDONLY);
    for (ssize_t got; (got = ::read(fd, block.data(), block.size())) > 0;) total += got;
    ::close(fd);
  }
  state.SetBytesProcessed(total);
}
BENCHMARK(BM_PlainRead)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
