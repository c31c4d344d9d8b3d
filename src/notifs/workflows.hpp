// The message a Teams Workflows webhook takes (an Adaptive Card, no HTML), and its delivery.
#pragma once

#include <nlohmann/json_fwd.hpp>
#include <string>

#include "common/error.hpp"
#include "notifs/report.hpp"

namespace notifs {

// {"type":"message","attachments":[{"contentType":"application/vnd.microsoft.card.adaptive",
// "contentUrl":null,"content":{Adaptive Card 1.4}}]}: the card shows the title as a large
// bold heading, then one FactSet per report group (labels as titles, values as text), and,
// when the report holds it, a last FactSet with the fact "Utilisation de l'API Salesforce"
// ("1234/15000").
nlohmann::ordered_json workflowsMessage(const Report& report);

// Posts the message to `url`; true for any status 200-299, whatever the body (Workflows
// answers 202 with an empty body). Otherwise logs the same two error lines as the connector
// path and returns false. Ends the process with a fatal message when the message cannot be
// encoded; fails as postWebhook does when the request cannot be built or sent.
common::Result<bool> postWorkflowsMessage(const nlohmann::ordered_json& message, const std::string& url);

}  // namespace notifs
