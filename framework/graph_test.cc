/*
 * Tests the directed graph and its algorithms on small graphs spelled out as "a>b" edge lists.
 * GraphFixture builds the graph, maps names back to vertices and turns results into names, so
 * expectations read as plain strings. A table runs the sort, components and cycles over the same
 * inputs, while separate tests cover edge and property rules, depth-first events, copies and
 * nested subgraphs. Vertices record their own destruction, which shows who owns them and in which
 * order they go.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>

#include "framework/calc_property.h"
#include "framework/graph_algorithms.h"

namespace varkon {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::UnorderedElementsAre;

// Appends its name to a shared list when destroyed; a null list turns the recording off. The list
// must outlive the vertex.
struct Vertex {
  Vertex(std::string name, std::vector<std::string>* destroyed)
      : name(std::move(name)), destroyed(destroyed) {}
  ~Vertex() {
    if (destroyed != nullptr) destroyed->push_back(name);
  }
  std::string name;
  std::vector<std::string>* destroyed;
};

using TestGraph = DiGraph<Vertex, CalcProperty>;

// Builds a graph from "a>b" edge specs over named vertices added in the given order.
class GraphFixture {
 public:
  // Vertices are allocated here and handed to the graph, which deletes them; `by_name` only
  // borrows. An edge naming an unlisted vertex throws from at().
  GraphFixture(const std::vector<const char*>& names, const std::vector<const char*>& edges) {
    for (const char* n : names) {
      auto* v = new Vertex(n, &destroyed);
      graph.AddVertex(v);
      by_name[n] = v;
    }
    for (std::string e : edges) {
      const size_t gt = e.find('>');
      graph.AddEdge(by_name.at(e.substr(0, gt)), by_name.at(e.substr(gt + 1)));
    }
  }
  Vertex* operator[](const std::string& n) { return by_name.at(n); }

  template <typename Range>
  static std::vector<std::string> Names(const Range& vertices) {
    std::vector<std::string> out;
    for (const Vertex* v : vertices) out.push_back(v->name);
    return out;
  }
  // Names are sorted within a set, but the order of the sets is kept, so a test can still check in
  // which order they were produced.
  template <typename Sets>
  static std::vector<std::vector<std::string>> SetNames(const Sets& sets) {
    std::vector<std::vector<std::string>> out;
    for (const auto& s : sets) {
      auto names = Names(s);
      std::sort(names.begin(), names.end());
      out.push_back(names);
    }
    return out;
  }

  // Must stay declared before `graph`: members are destroyed in reverse order, and the graph's
  // destructor deletes vertices that still write their names here.
  std::vector<std::string> destroyed;
  TestGraph graph;
  std::map<std::string, Vertex*> by_name;
};

TEST(GraphAlgorithmsTest, TopologicalOrderComponentsAndCycles) {
  struct Case {
    const char* label;
    std::vector<const char*> names;
    std::vector<const char*> edges;
    std::vector<std::string> order;
    bool failed;
    std::vector<std::vector<std::string>> components;  // any order
    std::vector<std::vector<std::string>> cycles;
  };
  // In "breadth first by edge order" r releases y before x, because r>y was added first, although
  // x is the earlier vertex. In "cycle feeding d" the order is empty: a, b and c wait for each
  // other, and d waits for c.
  const Case cases[] = {
      {"empty", {}, {}, {}, false, {}, {}},
      {"join", {"a", "b", "c"}, {"a>c", "b>c"}, {"a", "b", "c"}, false, {{"b"}, {"a"}, {"c"}}, {}},
      {"insertion order breaks ties",
       {"c", "b", "a"},
       {"c>a", "b>a"},
       {"c", "b", "a"},
       false,
       {{"b"}, {"c"}, {"a"}},
       {}},
      {"breadth first by edge order",
       {"r", "x", "y", "z"},
       {"r>y", "r>x", "y>z"},
       {"r", "y", "x", "z"},
       false,
       {{"r"}, {"x"}, {"y"}, {"z"}},
       {}},
      {"double edge", {"a", "b"}, {"a>b", "a>b"}, {"a", "b"}, false, {{"a"}, {"b"}}, {}},
      {"self edge", {"a", "b"}, {"a>a", "a>b"}, {}, true, {{"a"}, {"b"}}, {{"a"}}},
      {"cycle feeding d",
       {"a", "b", "c", "d"},
       {"a>b", "b>c", "c>a", "c>d"},
       {},
       true,
       {{"a", "b", "c"}, {"d"}},
       {{"a", "b", "c"}}},
      {"two cycles share a",
       {"a", "b", "c"},
       {"a>b", "b>a", "a>c", "c>a"},
       {},
       true,
       {{"a", "b", "c"}},
       {{"a", "c"}, {"a", "b"}}},
      {"cycle after a head",
       {"h", "a", "b"},
       {"h>a", "a>b", "b>a"},
       {"h"},
       true,
       {{"h"}, {"a", "b"}},
       {{"a", "b"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    GraphFixture f(c.names, c.edges);
    // Starts as the opposite of the expected value, so the check also proves that the sort wrote
    // to it.
    bool failed = !c.failed;
    EXPECT_EQ(GraphFixture::Names(TopologicalSort(f.graph, &failed)), c.order);
    EXPECT_EQ(failed, c.failed);
    EXPECT_THAT(GraphFixture::SetNames(StronglyConnectedComponents(f.graph)),
                ::testing::UnorderedElementsAreArray(c.components));
    // Unlike the components, the cycles are compared in order, since the limit test below depends
    // on which cycle comes first.
    EXPECT_EQ(GraphFixture::SetNames(SimpleCycles(f.graph)), c.cycles);
    // A limit keeps the head of the full list.
    const size_t head = std::min<size_t>(1, c.cycles.size());
    EXPECT_EQ(GraphFixture::SetNames(SimpleCycles(f.graph, 1)),
              std::vector<std::vector<std::string>>(c.cycles.begin(), c.cycles.begin() + head));
  }
}

// Parallel edges are separate entries in the adjacency lists but are removed by one call, and
// their shared property record goes with them, so looking it up afterwards throws.
TEST(GraphTest, DoubleEdgeListedTwiceRemovedTogether) {
  GraphFixture f({"a", "b"}, {"a>b", "a>b"});
  EXPECT_EQ(GraphFixture::Names(f.graph.Successors(f["a"])), (std::vector<std::string>{"b", "b"}));
  EXPECT_EQ(f.graph.Predecessors(f["b"]).size(), 2u);
  f.graph.RemoveEdge(f["a"], f["b"]);
  EXPECT_THAT(f.graph.Successors(f["a"]), IsEmpty());
  EXPECT_THAT(f.graph.Predecessors(f["b"]), IsEmpty());
  EXPECT_THROW(f.graph.EdgeProperty(f["a"], f["b"]), std::out_of_range);
}

// Covers the defaults of a new record and two quiet cases: adding an edge again keeps the colour
// set before, and calls naming a vertex outside the graph change nothing.
TEST(GraphTest, PropertiesDefaultsAndMissingEndpoints) {
  GraphFixture f({"a", "b"}, {"a>b"});
  const CalcProperty p = f.graph.VertexProperty(f["a"]);
  EXPECT_EQ(p.color, CalcProperty::kBlack);
  EXPECT_EQ(p.shape, CalcProperty::kRect);
  EXPECT_EQ(p.style, CalcProperty::kRounded);
  EXPECT_EQ(p.device_type, 13u);
  CalcProperty red;
  red.color = CalcProperty::kRed;
  f.graph.SetEdgeProperty(f["a"], f["b"], red);
  f.graph.AddEdge(f["a"], f["b"]);  // an existing record stays
  EXPECT_EQ(f.graph.EdgeProperty(f["a"], f["b"]).color, CalcProperty::kRed);
  // Lives on the stack, so the graph must not take it in, as it deletes the vertices it owns. The
  // null list leaves its end unrecorded.
  Vertex stranger("s", nullptr);
  f.graph.AddEdge(f["a"], &stranger);
  f.graph.SetVertexProperty(&stranger, red);
  // The two entries are both b, from the fixture's a>b and the repeated AddEdge above.
  EXPECT_EQ(f.graph.Successors(f["a"]).size(), 2u) << "the edge to a stranger is not added";
  EXPECT_THROW(f.graph.VertexProperty(&stranger), std::out_of_range);
}

// With seeds a and d, the walk from a already finds b, c and e. The walk from d then meets c again
// and adds only d itself.
TEST(GraphTest, ReachableFromSeeds) {
  GraphFixture f({"a", "b", "c", "d", "e"}, {"a>b", "b>c", "d>c", "c>e"});
  EXPECT_THAT(GraphFixture::Names(Reachable(f.graph, VertexSet<Vertex>{f["e"]})), ElementsAre("e"));
  EXPECT_THAT(GraphFixture::Names(Reachable(f.graph, VertexSet<Vertex>{f["a"], f["d"]})),
              ElementsAre("a", "b", "c", "e", "d"));
}

// An event prints as kind digit, vertex, `from`. "2cb" is c finishing back into b, and "1ca" is
// the edge a>c meeting c after b had led there. With limit 1, c is instead discovered straight
// from a.
TEST(GraphTest, DepthFirstEventsWithDepthLimit) {
  GraphFixture f({"a", "b", "c"}, {"a>b", "b>c", "a>c"});
  auto describe = [](const auto& events) {
    std::vector<std::string> out;
    for (const auto& e : events) {
      out.push_back(std::to_string(static_cast<int>(e.kind)) + e.vertex->name + e.from->name);
    }
    return out;
  };
  EXPECT_THAT(describe(DepthFirstSearch(f.graph, VertexSet<Vertex>{f["a"]}, kUnlimitedDepth)),
              ElementsAre("0aa", "0ba", "0cb", "2cb", "2ba", "1ca", "2aa"));
  // A vertex reached at depth 1 is discovered but not expanded and never finished.
  EXPECT_THAT(describe(DepthFirstSearch(f.graph, VertexSet<Vertex>{f["a"]}, 1)),
              ElementsAre("0aa", "0ba", "0ca", "2aa"));
  EXPECT_THAT(GraphFixture::Names(FinishOrder(f.graph)), ElementsAre("c", "b", "a"));
}

TEST(GraphTest, CopySharesVerticesButNotStructure) {
  // The copy dies at the end of the inner block, so the checks after it show both that the
  // original kept its edge and property and that no vertex was deleted with the copy.
  GraphFixture f({"a", "b"}, {"a>b"});
  {
    TestGraph copy = f.graph.Copy();
    EXPECT_EQ(copy.vertices().front(), f["a"]);
    copy.RemoveEdge(f["a"], f["b"]);
    CalcProperty p;
    p.group_key = 7;
    copy.SetVertexProperty(f["a"], p);
    EXPECT_THAT(copy.Successors(f["a"]), IsEmpty());
  }
  EXPECT_EQ(f.graph.Successors(f["a"]).size(), 1u);
  EXPECT_EQ(f.graph.VertexProperty(f["a"]).group_key, 0u);
  EXPECT_THAT(f.destroyed, IsEmpty()) << "a copy owns no vertex";
}

// Of the three edges in the ring only a>b has both ends chosen, so b>c and c>a disappear and b is
// left without successors.
TEST(GraphTest, InducedSubgraphKeepsEdgesBetweenChosenVertices) {
  GraphFixture f({"a", "b", "c"}, {"a>b", "b>c", "c>a"});
  const std::vector<Vertex*> keep{f["b"], f["a"]};
  TestGraph h = InducedSubgraph(f.graph, keep);
  EXPECT_THAT(GraphFixture::Names(h.vertices()), ElementsAre("a", "b"));
  EXPECT_THAT(GraphFixture::Names(h.Successors(f["a"])), ElementsAre("b"));
  EXPECT_THAT(h.Successors(f["b"]), IsEmpty());
  EXPECT_NO_THROW(h.EdgeProperty(f["a"], f["b"]));
}

// Nests inner in sub and sub in parent, then checks that the parent sees the vertices and edges of
// both, that levels count from the outermost graph, and that destruction runs from the inside out.
TEST(GraphTest, SubgraphsMergeAndAreDestroyedFirst) {
  std::vector<std::string> destroyed;
  {
    TestGraph parent;
    auto* p1 = new Vertex("p1", &destroyed);
    auto* p2 = new Vertex("p2", &destroyed);
    parent.AddVertex(p1);
    parent.AddVertex(p2);
    TestGraph inner;
    auto* i1 = new Vertex("i1", &destroyed);
    inner.AddVertex(i1);
    TestGraph sub;
    sub.set_name("entry");
    auto* s1 = new Vertex("s1", &destroyed);
    auto* s2 = new Vertex("s2", &destroyed);
    sub.AddVertex(s1);
    sub.AddVertex(s2);
    sub.AddEdge(s1, s2);
    inner.set_name("inner");
    // Inner joins sub before sub joins the parent, so its level has to be raised again by the
    // second move; it ends up as 2.
    sub.AddSubgraph(std::move(inner));
    parent.AddSubgraph(std::move(sub));
    EXPECT_THAT(sub.vertices(), IsEmpty()) << "the moved-from graph is left empty";
    // An edge may cross from the parent's own vertices into a merged subgraph.
    parent.AddEdge(p1, s1);
    EXPECT_EQ(parent.vertices().size(), 5u);
    EXPECT_THAT(GraphFixture::Names(parent.Successors(s1)), ElementsAre("s2"));
    // An assertion rather than an expectation, since the pointer is dereferenced next.
    ASSERT_NE(parent.Subgraph("entry"), nullptr);
    EXPECT_EQ(parent.Subgraph("entry")->level(), 1);
    EXPECT_EQ(parent.Subgraph("entry")->Subgraph("inner")->level(), 2);
    EXPECT_EQ(parent.level(), 0);
    TestGraph copy = parent.Copy();
    EXPECT_NE(copy.Subgraph("entry"), nullptr);
    bool failed = true;
    // p1, p2 and i1 have no predecessors and are queued first. Handling p1 releases s1 behind i1,
    // and s1 then releases s2.
    EXPECT_THAT(GraphFixture::Names(TopologicalSort(parent, &failed)),
                ElementsAre("p1", "p2", "i1", "s1", "s2"));
    EXPECT_FALSE(failed);
  }
  // The innermost vertex goes first, then sub's and the parent's, each graph deleting in reverse
  // order of addition. Each name appears once, so the copy deleted nothing.
  EXPECT_THAT(destroyed, ElementsAre("i1", "s2", "s1", "p2", "p1"));
}

// Values without a name give "unknown", while a style without bits gives an empty string. Bits
// above the low byte add no word.
TEST(CalcPropertyTest, Words) {
  EXPECT_EQ(ColorName(CalcProperty::kGray), "gray");
  EXPECT_EQ(ColorName(8), "unknown");
  EXPECT_EQ(ShapeName(CalcProperty::kDiamond), "diamond");
  EXPECT_EQ(ShapeName(6), "unknown");
  EXPECT_EQ(StyleNames(CalcProperty::kFilled | CalcProperty::kRounded), "filled,rounded");
  EXPECT_EQ(StyleNames(0), "");
  EXPECT_EQ(StyleNames(0xFFFFFF00u | CalcProperty::kBold), "bold");
}

}  // namespace
}  // namespace varkon
