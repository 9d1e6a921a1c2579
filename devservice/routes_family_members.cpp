// Family membership. The service's account pages manage it; this service offers it to tests only:
// create a family, add a member, remove one (which asks the remaining members for a new key).
#include "accounts.h"
#include "body_fields.h"
#include "family.h"
#include "routes.h"

namespace devservice {
namespace {

constexpr std::size_t kMaxNameChars = 100;

std::string optional_name(const json& body) {
  if (!body.contains("name")) return "";
  const std::string& name = require_string(body, "name");
  if (name.size() > kMaxNameChars) throw HttpError(400, "name is too long");
  return name;
}

Family family_of_account(Connection& db, std::int64_t account_id) {
  auto family = family_of(db, account_id);
  if (!family) throw HttpError(404, "That account is not in a family.");
  return *family;
}

// {email, [name]}: a new family owned by that account.
json create(const json& body, Connection& db, Service& service) {
  std::int64_t owner = named_account(body, db);
  Transaction tx(db);
  std::int64_t id = create_family(db, owner, optional_name(body), service.clock.now_ms());
  tx.commit();
  return json{{"familyId", id}, {"ownerId", owner}};
}

// {owner, email, [name]}: adds the account to the owner's family.
json add(const json& body, Connection& db, Service& service) {
  std::int64_t owner = named_account(json{{"email", require_string(body, "owner")}}, db);
  std::int64_t account = named_account(body, db);
  Transaction tx(db);
  add_member(db, family_of_account(db, owner), account, optional_name(body), service.clock.now_ms());
  tx.commit();
  return json{{"accountId", account}};
}

// {email}: the account leaves its family.
json remove(const json& body, Connection& db, Service&) {
  std::int64_t account = named_account(body, db);
  Transaction tx(db);
  remove_member(db, family_of_account(db, account), account);
  tx.commit();
  return json::object();
}

}  // namespace

void register_family_member_routes(Router& router) {
  router.test_control("/__test/family-create", create);
  router.test_control("/__test/family-add", add);
  router.test_control("/__test/family-remove", remove);
}

}  // namespace devservice
