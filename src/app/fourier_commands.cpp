// SPDX-License-Identifier: GPL-2.0-or-later
// The SE/Fourier commands: `fourier` (set-up of a spectral-element/Fourier run) and
// `rand` (noise added to its newest modes).
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <ostream>
#include <string>
#include <utility>

#include "app/command_options.hpp"
#include "app/interpreter.hpp"
#include "app/run_commands.hpp"
#include "core/fatal.hpp"
#include "core/io_helpers.hpp"
#include "core/memory_limit.hpp"
#include "fourier/se_fourier.hpp"
#include "run/run.hpp"
#include "timeint/ti_advect.hpp"

namespace dorun {

namespace {

constexpr double kTwoPi = 6.283185307179586;
constexpr double kTol = double(1e-11f);

std::string neat7(double x) {
  return std::string(trim(neat_real_number(x, 7, true)));
}

// Reads the options of a `fourier` line into s, with the warnings of illegal values.
void read_fourier_options(Interpreter& ip, FourierSettings& s) {
  std::ostream& out = ip.out();
  LineReader& in = ip.input();
  read_options(ip, "fourier", [&](char c) {
    switch (c) {
      case 'n':
        s.nfourier_planes = in.readi();
        if (s.nfourier_planes < 2) {
          out << "     Warning: Illegal number of Fourier planes (i.e. < 2) specified. Using 4 "
                 "planes instead.\n";
          s.nfourier_planes = 4;
        }
        out << "     *****\n"
            << "     Note: the number of Fourier planes sets the stored modes to planes/2 + 1.\n"
            << "     Specifying the number of modes with \"-k\" instead is recommended.\n"
            << "     *****\n";
        return true;
      case 'k': {
        int k = in.readi();
        if (k < 2) {
          out << "     Warning: Illegal number of Fourier modes (i.e. < 2) specified. Using 2 "
                 "modes.\n";
          k = 2;
        }
        // 2k - 2 in 64 bits: a huge mode count is refused below rather than wrapped.
        const std::int64_t planes = 2 * std::int64_t(k) - 2;
        s.nfourier_planes = int(std::min<std::int64_t>(planes, std::numeric_limits<int>::max()));
        return true;
      }
      case 's':
        s.span = in.readf();
        if (!(s.span >= kTol) || !std::isfinite(s.span)) {
          out << "     Warning: Illegal out-of-plane span specified. Defaulting to a span of "
                 "2*pi (out-of-plane wavenumber = 1).\n";
          s.span = kTwoPi;
        }
        return true;
      case 'm': {
        const double w = in.readf();
        if (!(w >= kTol) || !std::isfinite(w)) {
          out << "     Warning: Illegal out-of-plane wavenumber specified. Defaulting to a span "
                 "of 2*pi (out-of-plane wavenumber = 1).\n";
          s.span = kTwoPi;
        } else {
          s.span = kTwoPi / w;
        }
        return true;
      }
      case 'f':
        s.filter_dist = in.readf();
        return true;
      case 'a':
        s.two_thirds = true;
        return true;
      default:
        return false;
    }
  });
}

// What one mode of the run holds once `fourier` has set it up: the four levels of every
// velocity component (and the scalar) and the pressure, complex values on every unknown,
// and the share of the planes of the advection term, about two planes a mode, on which
// each field's values, z derivative and product are taken. Refused before anything is
// made when the machine cannot hold that much.
bool fourier_storage_fits(const Run& run, const FourierSettings& s, std::int64_t planes,
                          std::ostream& out) {
  const double bytes =
      sef_storage_bytes(run.mesh, run.state.scalar_active, s.nfourier_planes, planes);
  if (fits_in_memory(bytes, 1.0)) return true;
  const MemoryShortfall m = memory_shortfall(bytes);
  out << "     Error: " << s.nfourier_planes / 2 + 1 << " Fourier modes need " << m.need
      << " GB for their levels and the planes of the advection term, " << memory_exceeded_text(m)
      << ". No operation performed.\n";
  mark_failed(out);
  return false;
}

// The SE/Fourier settings and mode levels as they were before a `fourier`: a command that
// cannot complete puts them back and drops the levels it made (the run state is the
// interpreter's to restore).
struct SefSettingsKept {
  explicit SefSettingsKept(const Run& run)
      : span(run.sef.span),
        filter_dist(run.sef.filter_dist),
        two_thirds(run.sef.two_thirds),
        nplanes_adv(run.sef.nplanes_adv) {
    const SeFourier& sef = run.sef;
    int i = 0;
    for (const ModeLevels* l : {&sef.u, &sef.v, &sef.w, &sef.s})
      for (const ModeArray& a : l->g) present[i++] = a.present;
    present[i] = sef.pf.present;
  }
  void put_back(Run& run) const noexcept {
    SeFourier& sef = run.sef;
    sef.span = span;
    sef.filter_dist = filter_dist;
    sef.two_thirds = two_thirds;
    sef.nplanes_adv = nplanes_adv;
    int i = 0;
    for (ModeLevels* l : {&sef.u, &sef.v, &sef.w, &sef.s})
      for (ModeArray& a : l->g)
        if (!present[i++]) a.release();
    if (!present[i]) sef.pf.release();
  }
  double span, filter_dist;
  bool two_thirds;
  int nplanes_adv;
  std::array<bool, 17> present{};
};

bool set_up_fourier(Interpreter& ip, const FourierSettings& s, std::int64_t l64);

// The settings of a Fourier expansion, as `fourier` shows them.
void show_fourier_settings(std::ostream& out, const FourierSettings& s, std::int64_t l64,
                           bool axisymmetric) {
  out << "     3D Fourier expansion:\n"
      << "       * Out-of-plane span of domain = " << neat7(s.span) << "\n"
      << "       * Out-of-plane wavenumber of domain = " << neat7(kTwoPi / s.span) << "\n"
      << "       * Fourier modes used for pressure & diffusion (use this for number of parallel "
         "thread calculations) = "
      << s.nfourier_planes / 2 + 1 << "\n";
  if (axisymmetric && s.filter_dist >= 0.0)
    out << "       * Advection ramp filter radial distance = " << neat7(s.filter_dist) << "\n";
  if (s.two_thirds) {
    out << "       * Two Thirds Rule employed for antialiasing of advection terms (" << l64 / 2 + 1
        << " Fourier modes).\n";
  } else {
    out << "       * Minimal antialiasing - " << l64 / 2 + 1
        << " Fourier modes used to compute advection term.\n";
  }
}

// set_up_fourier, with the settings and levels put back should it not complete.
bool set_up_fourier_kept(Interpreter& ip, const FourierSettings& s, std::int64_t l64) {
  Run& run = ip.run();
  const SefSettingsKept kept(run);
  try {
    return set_up_fourier(ip, s, l64);
  } catch (...) {
    kept.put_back(run);
    throw;
  }
}

// An SE/Fourier run forms its advection terms in convective form only: a rotational form
// chosen before `fourier` would otherwise be dropped without a word. (The default
// skew-symmetric form is not named: it was never chosen.)
void note_unused_advection_form(const RunState& st, std::ostream& out) {
  if (st.advection_form != kAdvRotational) return;
  out << "     Note: SE/Fourier runs always use the convective form of the acceleration terms: "
         "the\n       ROTATIONAL form selected by \"ADVECT\" does not apply to this run.\n";
}

}  // namespace

void cmd_fourier(Interpreter& ip) {
  Run& run = ip.run();
  RunState& st = run.state;
  std::ostream& out = ip.out();
  if (ip.input().num_items() < 3) {
    out << "     Error: Insufficient parameters input for FOURIER routine. See HELP FOURIER.\n";
    mark_failed(out);
    return;
  }
  if (run.mesh.ndimension != 2) {
    out << "     Error: FOURIER can only be activated for a 2D computation. No operation "
           "performed.\n";
    mark_failed(out);
    return;
  }
  if (st.floq_active) {
    out << "     Error: Cannot call FOURIER if Floquet analysis is active (do not call PERT if "
           "using FOURIER).\n";
    mark_failed(out);
    return;
  }
  FourierSettings s;
  read_fourier_options(ip, s);
  const std::int64_t l64 = sef_nplanes_adv(s.nfourier_planes, s.two_thirds);
  const std::int64_t rows = std::max({run.mesh.nglobal_x, run.mesh.nglobal_u, run.mesh.nglobal_v,
                                      run.mesh.nglobal_w, run.mesh.nglobal_s, 1});
  if (l64 * rows > std::numeric_limits<int>::max()) {
    out << "     Error: " << s.nfourier_planes
        << " Fourier planes are too many for this mesh (planes times nodes must stay below "
           "2^31). No operation performed.\n";
    mark_failed(out);
    return;
  }
  if (!fourier_storage_fits(run, s, l64, out)) return;
  if (st.fields_held && st.held_set_up.isfourier3d) {
    // Widened or re-planned now, the modes held would no longer be the flow they hold:
    // they stay as they are, savable and measurable, and the next init sets these up.
    const SeFourier& held = run.sef;
    const bool same = s.nfourier_planes == st.nfourier_planes && s.span == held.span &&
                      s.filter_dist == held.filter_dist && s.two_thirds == held.two_thirds;
    // The settings of the modes held leave the next init nothing to set up.
    if (same)
      run.sef.next.reset();
    else
      run.sef.next = s;
    st.set_up_changed("the Fourier expansion has been set anew");
    show_fourier_settings(out, s, l64, st.axisymmetric);
    out << "       * The flow held keeps its " << st.nfourier_planes / 2 + 1
        << " Fourier modes until \"INIT\" sets these up.\n";
    note_unused_advection_form(st, out);
    return;
  }
  run.sef.next.reset();
  if (set_up_fourier_kept(ip, s, l64)) note_unused_advection_form(st, out);
}

bool set_up_next_fourier(Interpreter& ip) {
  Run& run = ip.run();
  if (!run.sef.next) return true;
  const FourierSettings s = *run.sef.next;
  if (!set_up_fourier_kept(ip, s, sef_nplanes_adv(s.nfourier_planes, s.two_thirds))) return false;
  run.sef.next.reset();
  return true;
}

namespace {

bool set_up_fourier(Interpreter& ip, const FourierSettings& s, std::int64_t l64) {
  Run& run = ip.run();
  RunState& st = run.state;
  std::ostream& out = ip.out();
  SeFourier& sef = run.sef;
  // A two-dimensional flow held from an init stays readable until the next init; the modes
  // of an SE/Fourier one are widened and re-planned below, and are not read as before.
  const bool keep_flat = st.fields_held && !st.held_set_up.isfourier3d;
  if (!keep_flat) st.fields_held = false;
  st.set_up_changed("an SE/Fourier expansion has been set up");
  st.isfourier3d = true;
  st.nfourier_planes = s.nfourier_planes;
  sef.span = s.span;
  sef.filter_dist = s.filter_dist;
  sef.two_thirds = s.two_thirds;
  show_fourier_settings(out, s, l64, st.axisymmetric);
  sef.nplanes_adv = int(l64);
  out << "       * Preparing Discrete Fourier Transform routine..." << std::flush;
  // Planned aside and swapped in: the transforms of an earlier set-up stay until these are
  // all made.
  SeFourier planned;
  planned.nplanes_adv = sef.nplanes_adv;
  const bool made = sef_init_dft_descriptor(planned, run.mesh, run.state);
  if (made) std::swap(sef.fft, planned.fft);
  if (!made) {
    // Without its transforms nothing of the run could step: leave it unprepared.
    out << "failed!\n     Error: The Fourier transforms could not be planned. Run \"FOURIER\" "
           "again before \"INIT\".\n";
    return false;
  }
  out << "done!\n       * Allocating space for flow field vectors..." << std::flush;
  sef_init_fourier_computation(run.sef, run.flow, run.mesh, run.state, keep_flat);
  out << "done!\n";
  return true;
}

}  // namespace

void cmd_rand(Interpreter& ip) {
  Run& run = ip.run();
  std::ostream& out = ip.out();
  if (!run.state.fields_readable() || run.state.nfourier_planes < 2) {
    out << "     Error: RAND can only called after INIT and when FOURIER is active. See HELP "
           "RAND.\n";
    mark_failed(out);
    return;
  }
  double level = 1e-4;
  int mode = -1;
  const int skipped = read_options(ip, "rand", [&](char c) {
    if (c == 'l') {
      level = ip.input().readf();
      return true;
    }
    if (c == 'k') {
      mode = ip.input().readi();
      return true;
    }
    return false;
  });
  // Noise cannot be taken back: a line that does not say exactly what to add adds none.
  if (skipped > 0) {
    out << "     Error! \"RAND\" adds noise only for a line it reads whole: no noise added.\n";
    mark_failed(out);
    return;
  }
  // A mode the run does not hold would take no noise, yet the step history would be dropped.
  if (const int last = run.state.nfourier_planes / 2; mode > last) {
    out << "     Error! There is no Fourier mode " << mode << ": this run holds the modes 0 to "
        << last << " (see \"HELP RAND\"). No noise added.\n";
    mark_failed(out);
    return;
  }
  level = std::fabs(level);
  sef_rand(run.sef, run.mesh, run.state, level, mode);
  out << "     3D Fourier expansion: added random noise to ";
  if (mode < 0) {
    out << "all Fourier modes of velocity field";
  } else if (mode > 0) {
    out << "Fourier mode " << mode << " velocity field";
  } else {
    out << "the fundamental Fourier mode of the velocity field";
  }
  out << " with magnitude = " << neat7(level) << "\n";
}

}  // namespace dorun
