-- The operator's scheduled delivery: when a scheduled one-to-one message is
-- due, the "service.sip" component hands it to the server with a "written"
-- mark naming its writer; the server delivers it as the writer's own (kept
-- offline like any other when the addressee is away), so the addressee sees
-- who wrote it. Only the component's marks count.
local jid_bare = require "util.jid".bare;

local component = module:get_option_string("tulvex_schedule_component", "service.sip");

local function as_writer(event)
	local origin, stanza = event.origin, event.stanza;
	if not origin or origin.type ~= "component" or origin.host ~= component then return; end
	local mark = stanza:get_child("written", "tulvex:schedule");
	if not mark or not mark.attr.by then return; end
	stanza:remove_children("written", "tulvex:schedule");
	stanza.attr.from = jid_bare(mark.attr.by);
end

module:hook("message/bare", as_writer, 10);
module:hook("message/full", as_writer, 10);
