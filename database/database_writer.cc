/*
 * Serialises the features and blobs into one FlatBuffers buffer, from the leaves up: strings and
 * byte vectors first, then the tables that refer to them, then the two offset vectors and the
 * root.
 */
#include "database/database_writer.h"

#include "database/database_generated.h"

namespace varkon {

std::vector<uint8_t> BuildDatabaseBuffer(const std::vector<DatabaseFeatureEntry>& features,
                                         const std::vector<DatabaseBlobEntry>& blobs) {
  flatbuffers::FlatBufferBuilder builder;
  // An offset means something only within this builder, and a table's strings and vectors must be
  // finished before the table is begun, so finished offsets are gathered here first.
  std::vector<flatbuffers::Offset<database::DatabaseBlob>> blob_offsets;
  for (const DatabaseBlobEntry& blob : blobs) {
    blob_offsets.push_back(database::CreateDatabaseBlob(builder, builder.CreateString(blob.name),
                                                        builder.CreateVector(blob.data)));
  }
  std::vector<flatbuffers::Offset<database::DatabaseFeature>> feature_offsets;
  for (const DatabaseFeatureEntry& feature : features) {
    feature_offsets.push_back(
        database::CreateDatabaseFeature(builder, builder.CreateString(feature.name),
                                        builder.CreateString(feature.config), feature.fid));
  }
  builder.Finish(database::CreateDatabaseFile(builder, builder.CreateVector(blob_offsets),
                                              builder.CreateVector(feature_offsets)));
  // The builder frees its memory on return, so the finished bytes are copied out.
  return std::vector<uint8_t>(builder.GetBufferPointer(),
                              builder.GetBufferPointer() + builder.GetSize());
}

}  // namespace varkon
