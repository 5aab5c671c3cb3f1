// SPDX-License-Identifier: GPL-2.0-or-later
// The nodes of the current mesh that a load from another mesh finds in no stored element,
// typically nodes of a curved wall at a higher order, which bulge just outside the
// polynomial wall of the stored order: where they lie (elements and boundaries), which
// fields prescribe their values there, and the report that says what each field takes.
// A node where a field is prescribed (a Dirichlet condition) takes the condition's value
// in a replacing load of the base flow; a perturbation is 0 there, and so is every field
// at a node where it is free.
#pragma once

#include <complex>
#include <cstdint>
#include <iosfwd>
#include <optional>
#include <utility>
#include <vector>

#include "core/owner_views.hpp"

namespace dorun {

class MeshReinterp;
enum class BcField;
struct ConfigData;
struct FunctionStore;
struct MeshData;
struct RunState;
struct SeFourier;

/// The field of a stored record's variable (u, v, w, p, s as the restart and field files
/// number them); nothing for a coordinate.
std::optional<BcField> field_of_record(int whichvar);

/// What a re-interpolating load does with what it reads.
enum class LoadedInto { base_flow, perturbation, added };

class UnlocatedNodes {
 public:
  /// The nodes `onto` left unlocated, with the boundaries of the element sides (faces)
  /// through each and the fields whose unknown there is a Dirichlet unknown.
  UnlocatedNodes(const RunState& state, const MeshData& mesh, const MeshReinterp& onto);

  bool empty() const { return nodes_.empty(); }

  /// Nothing when every node was located; otherwise a warning with the count, then one
  /// line per group of nodes on the same boundaries and prescribed alike, naming the
  /// elements and what each field takes there.
  void report(const RunState& state, const MeshData& mesh, LoadedInto into,
              std::ostream& out) const;

  /// (element-local position, Dirichlet unknown of f) of every unlocated node where f is
  /// prescribed, positions ascending.
  std::vector<std::pair<std::int64_t, int>> prescribed(const MeshData& mesh, BcField f) const;

  /// (element-local position, value) at every unlocated node where f is prescribed: the
  /// value of its boundary condition at time t, or in an SE/Fourier run (mode >= 0) that
  /// value's Fourier coefficient `mode` over the planes. Nothing, after the report, when
  /// a value cannot be used.
  std::optional<std::vector<std::pair<std::int64_t, std::complex<double>>>> boundary_values(
      const RunState& state, const MeshData& mesh, const Problem& problem, const SeFourier& sef,
      BcField f, double t, int mode, std::ostream& out) const;

 private:
  struct Node {
    std::int64_t at = 0;           ///< element-local position e * nperel + i
    std::vector<int> bndry_nums;   ///< boundaries of the sides through it, ascending
    unsigned prescribed_mask = 0;  ///< bit j: field j of the report's field list
  };
  std::vector<Node> nodes_;
  std::int64_t total_ = 0;
};

}  // namespace dorun
